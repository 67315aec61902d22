/*
 * Writes, reads and removes one XDG autostart desktop entry per name. AddAutostart quotes the
 * program and its arguments for Exec, then applies the desktop file's string escaping, and saves
 * through WriteFileAtomic into a folder made with mode 0700. ReadAutostart undoes these steps in
 * the opposite order, first UnescapeValue and then SplitExec. Names pass through SafeFileName both
 * when writing and when looking up, so each name maps to one file.
 */
#include "platform/Autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Atomicfile.h"
#include "platform/Paths.h"

namespace platform {

namespace {

// An unset variable and an empty one both give an empty string.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

// Any character other than letters, digits, '-', '_' and '.' becomes '_', and a '_' is put in
// front of an empty or dot-led result, so no slash or hidden name can result: "../x" becomes
// "_.._x" and "" becomes "_".
std::string SafeFileName(const std::string& name) {
    std::string safe;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        safe += ok ? c : '_';
    }
    if (safe.empty() || safe[0] == '.') safe.insert(safe.begin(), '_');
    return safe;
}

// Inside a double-quoted Exec argument these take a backslash.
bool NeedsEscapeInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// Any one of these anywhere in an argument makes QuoteExecArgument quote the whole argument.
bool IsReserved(char c) {
    static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
    return kReserved.find(c) != std::string::npos;
}

// Undoes the desktop file's string escapes (\\, \s, \n, \t, \r).
std::string UnescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone trailing backslash is kept as it is, and an unknown escape keeps its backslash.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        char next = value[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; out += next; break;
        }
    }
    return out;
}

// Splits on spaces outside double quotes only. An opening quote starts a word, so "" yields an
// empty argument, and outside quotes %% becomes %.
std::vector<std::string> SplitExec(const std::string& exec) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size() && NeedsEscapeInQuotes(exec[i + 1])) {
                word += exec[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            word += '%';
            ++i;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace

std::string AutostartDir() {
    std::string dir = Env("TALV_AUTOSTART_DIR");
    // A prefix test: any value starting with "sim:" selects the state folder.
    if (dir.empty() && Env("TALV_MACHINE").rfind("sim:", 0) == 0) dir = StateDir() + "/autostart";
    if (dir.empty()) {
        std::string config = Env("XDG_CONFIG_HOME");
        dir = (config.empty() ? Env("HOME") + "/.config" : config) + "/autostart";
    }
    return dir;
}

std::string AutostartPath(const std::string& name) { return AutostartDir() + "/" + SafeFileName(name) + ".desktop"; }

std::string QuoteExecArgument(const std::string& argument) {
    std::string out;
    bool quote = argument.empty();
    for (char c : argument) quote = quote || IsReserved(c);
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
        } else if (quote && NeedsEscapeInQuotes(c)) {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return quote ? "\"" + out + "\"" : out;
}

bool AddAutostart(const std::string& name, const AutostartEntry& entry) {
    if (entry.program.empty()) return false;
    std::string exec = QuoteExecArgument(entry.program);
    for (const std::string& argument : entry.arguments) exec += " " + QuoteExecArgument(argument);
    // The desktop file's own string escaping doubles every backslash.
    std::string escaped;
    // Newlines become \n here as well, so the Exec line stays one line: the argument a$b is quoted
    // as "a\$b" and written as "a\\$b".
    for (char c : exec) escaped += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);

    if (!MakeDirs(AutostartDir(), 0700)) return false;
    std::string content = "[Desktop Entry]\nType=Application\nName=" + SafeFileName(name) + "\nExec=" + escaped +
                          "\nX-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(AutostartPath(name), content);
}

bool RemoveAutostart(const std::string& name) {
    // Removing an entry takes the folder's rights, not the entry's: one that
    // cannot be read (no permission, a link to nowhere) is still removed, and
    // only an entry that stays in place is a failure.
    const std::string path = AutostartPath(name);
    // ENOTDIR, where a part of the path is not a folder, also counts as no entry.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
    // A read-only home refuses even the removal of an entry that is not
    // there (EROFS before the look-up): what is not there is removed.
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool ReadAutostart(const std::string& name, AutostartEntry* entry) {
    std::ifstream in(AutostartPath(name));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first Exec= line counts; the section and the other keys are not checked, and
        // `entry` changes only on success.
        if (line.rfind("Exec=", 0) != 0) continue;
        std::vector<std::string> words = SplitExec(UnescapeValue(line.substr(5)));
        if (words.empty()) return false;
        entry->program = words[0];
        entry->arguments.assign(words.begin() + 1, words.end());
        return true;
    }
    return false;
}

}  // namespace platform
