// Started by the process tests as a program of its own console, writing
// through the platform's program console as the firmware programmer does:
//   Consolechild GO DONE   says "ready", waits until GO exists, writes
//                          "after", a progress line ended by "\r" and a last
//                          line without its line end, then makes DONE.
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/Programconsole.h"

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    platform::ProgramConsole& console = platform::GetProgramConsole();
    console.Write("ready\n");
    struct stat info;
    const timespec pause{0, 1000000};
    while (stat(argv[1], &info) != 0) nanosleep(&pause, nullptr);
    console.Write("after\n");
    console.Write("writing  50%\r");
    console.Write("last");
    std::FILE* done = std::fopen(argv[2], "wb");
    return done && std::fclose(done) == 0 ? 0 : 101;
}
