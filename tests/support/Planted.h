#pragma once
// What can stand at a name in one of the machine's folders in place of the
// owner's own regular file, and the words a refusal uses for it. `elsewhere`
// is an existing file of the owner's the links lead to; a refusal must leave it
// as it was. Each is put right only by removing it.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/Otheruser.h"
#include "support/Testsupport.h"

namespace testsupport {

struct Planting {
    const char* what;
    std::function<bool(const std::string& at, const std::string& elsewhere)> plant;
    const char* why;  // after the path in the refusal
    bool needsRoot;   // gives a file to another user
    const char* remove = "rm";  // the command that removes it
};

// The remedy a refusal of `at` gives its owner.
inline std::string RemoveRemedy(const Planting& planting, const std::string& at) {
    return std::string(": remove it (") + planting.remove + " " + at + "), and the program makes it again as it must be";
}

inline std::vector<Planting> PlantingsAtAName() {
    return {
        {"a link", [](const std::string& at, const std::string& elsewhere) {
             return ::symlink(elsewhere.c_str(), at.c_str()) == 0;
         }, " is a link", false},
        {"a hard link", [](const std::string& at, const std::string& elsewhere) {
             return ::link(elsewhere.c_str(), at.c_str()) == 0;
         }, " has other names (hard links)", false},
        {"a folder", [](const std::string& at, const std::string&) { return ::mkdir(at.c_str(), 0755) == 0; },
         " is a folder", false, "rm -r"},
        {"a pipe", [](const std::string& at, const std::string&) { return ::mkfifo(at.c_str(), 0644) == 0; },
         " is not a regular file", false},
        {"writable by everyone", [](const std::string& at, const std::string&) {
             return WriteFile(at, "") && ::chmod(at.c_str(), 0666) == 0;
         }, " is writable by other users (mode 0666)", false},
        {"another user's", [](const std::string& at, const std::string&) {
             return WriteFile(at, "") && ::chmod(at.c_str(), 0644) == 0 && ::chown(at.c_str(), kOtherUser, kOtherGroup) == 0;
         }, " belongs to another user (uid 65534)", true},
    };
}

// The file links lead to: "keep", closed to everyone else.
inline bool MakeElsewhere(const std::string& elsewhere) {
    return WriteFile(elsewhere, "keep") && ::chmod(elsewhere.c_str(), 0600) == 0;
}

// Whether `elsewhere` is as MakeElsewhere left it.
inline bool ElsewhereUntouched(const std::string& elsewhere) {
    struct stat st{};
    return ReadFile(elsewhere) == "keep" && ::stat(elsewhere.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600;
}

}  // namespace testsupport
