// talv_ispimages FOLDER: writes the shipped firmware images into FOLDER.
#include <cstdio>
#include <string>

#include "sim/isp/Ispimages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: talv_ispimages FOLDER\n");
        return 2;
    }
    std::string problem;
    if (!sim::WriteShippedImages(argv[1], &problem)) {
        std::fprintf(stderr, "talv_ispimages: %s\n", problem.c_str());
        return 1;
    }
    return 0;
}
