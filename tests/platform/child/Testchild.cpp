// Started by the process tests. Modes:
//   exit N            ends with exit code N
//   args FILE A...    writes each argument after FILE to FILE, each ended by a zero byte
//   fds FILE          writes the numbers of its open descriptors to FILE, one a line
//   cwd FILE          writes its working folder to FILE
//   sleep             waits until it is killed
//   console FILE      tells on stdout and stderr whether it has a terminal,
//                     says "ready", waits until FILE exists, says "survived"
//                     and ends with a last line without its line end
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool WriteAll(const char* path, const std::string& text) {
    FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && ok;
}

std::string OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?";
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
    std::string text;
    for (int fd : fds) text += std::to_string(fd) + "\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "args" && argc >= 3) {
        std::string text;
        for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + '\0';
        return WriteAll(argv[2], text) ? 0 : 101;
    }
    if (mode == "fds" && argc == 3) {
        std::string text = OpenDescriptors();  // before the output file is opened
        return WriteAll(argv[2], text) ? 0 : 101;
    }
    if (mode == "cwd" && argc == 3) {
        char buffer[4096];
        if (!getcwd(buffer, sizeof buffer)) return 102;
        return WriteAll(argv[2], buffer) ? 0 : 101;
    }
    if (mode == "console" && argc == 3) {
        std::printf("first line\nsecond line\r\n\n");
        const int terminal = open("/dev/tty", O_RDONLY | O_NOCTTY);
        std::printf("terminal: %s\n", terminal >= 0 ? "yes" : "none");
        std::printf("input: %s\n", isatty(0) ? "terminal" : "other");
        std::fflush(stdout);
        std::fprintf(stderr, "on stderr\n");
        std::printf("ready\n");
        std::fflush(stdout);
        struct stat info;
        const timespec pause{0, 1000000};
        while (stat(argv[2], &info) != 0) nanosleep(&pause, nullptr);
        std::printf("survived\nlast");
        return 0;
    }
    if (mode == "sleep") {
        for (;;) pause();
    }
    return 100;
}
