#pragma once
// The one INI file reader and writer of both programs, with the behaviour the
// Windows profile functions gave the system's INI files:
// - section and key names match without regard to ASCII letter case;
// - blanks around names and values are dropped, and one pair of matching
//   quotes ('...' or "...") around a value is taken off when it is read;
// - lines whose first non-blank character is ";" are comments; so is every
//   line that is neither a section header nor "key=value" (it is skipped, and
//   kept as it stands when the file is written back);
// - the first section of a name and the first key of a name in it count;
//   later duplicates are read by nobody;
// - a missing file, section or key gives the caller's default.
// Writes reach the file at once: the whole file is written to a temporary
// file beside it and renamed over it, keeping the order of its lines, the
// comments, the line ends and the text encoding (UTF-8, with or without a
// byte-order mark, or UTF-16 with one). New keys go after the last key of
// their section, new sections to the end of the file. Reads follow changes
// that others make to the file. A file that cannot be read (no permission,
// broken UTF-16, larger than kMaxIniFileSize) reads as empty and refuses
// writes, so nothing of it is lost. Safe to share between threads.
//
// A caller that writes many keys in a row (a whole section) opens a Batch:
// until the batch ends, the writes of its thread change what this object
// reads but are saved once, together, at its end, giving the very file that
// writing them one by one would have given. Changes others make to the file
// meanwhile are read and kept, the batch's writes applied over them.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

constexpr size_t kMaxIniFileSize = 16 * 1024 * 1024;

// The integer forms of INI values: blanks around, an optional sign, then
// decimal digits (-2147483648 to 2147483647), or hexadecimal digits after
// "0x", "0X" or "$" (up to 0xFFFFFFFF, which reads as -1). Anything else,
// overflow included, is no number: false, `value` untouched.
bool ParseIniInteger(std::string_view text, int32_t* value);

class IniFile {
public:
    // Defers saving the writes this thread makes on the file to the end of the
    // outermost batch. Writes of other threads still reach the file at once
    // (taking the batch's writes so far with them).
    class Batch {
    public:
        explicit Batch(IniFile& file);
        // Ends the batch as Commit does, when Commit was not called.
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Ends the batch. The outermost batch saves what was written in it:
        // false when the file refused it, and the object then reads the file as
        // it stands. An inner batch leaves the saving to the outer one (true).
        bool Commit();

    private:
        IniFile& file_;
        bool open_;
    };

    explicit IniFile(std::string path);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const std::string& Path() const { return path_; }

    // Section names in file order, each once.
    std::vector<std::string> ReadSections();
    // The key names of a section in file order, each once.
    std::vector<std::string> ReadSection(std::string_view section);
    // The keys of a section with their values (as ReadString gives them).
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section);
    // True when the section holds at least one key.
    bool SectionExists(std::string_view section);
    bool ValueExists(std::string_view section, std::string_view key);

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue);
    // The value in one of the forms of ParseIniInteger; `defaultValue` when
    // the key is missing or holds no number.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue);

    // Sets a key, creating the file and the section as needed. False, with the
    // file unchanged, when the file cannot be written or is unreadable, or
    // when a name or the value could not be read back as written: a line
    // break anywhere, an empty or blank-edged name, "]" in a section name,
    // "=" in a key or a key starting with ";" or "[".
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Writes the number in decimal.
    bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
    // Removes every section of that name with all its lines. True also when
    // there was none.
    bool EraseSection(std::string_view section);
    // Removes the key (every line of that name in the section). True also
    // when there was none.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Writes reach the file at once; this tells whether the file is in a
    // state that takes writes (absent or readable).
    bool UpdateFile();

    // What the file looked like at the last read (tests and diagnostics).
    enum class State { Missing, Loaded, Unreadable };
    State CurrentState();

private:
    enum class Kind { Other, Section, Entry };
    struct Line {
        Kind kind = Kind::Other;
        std::string raw;   // the line as it stands in the file, without its line end
        std::string name;  // section name or key, trimmed
        std::string value; // trimmed, quotes still on
    };
    enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };
    struct Content {
        State state = State::Missing;
        std::vector<Line> lines;
        Encoding encoding = Encoding::Utf8;
        bool crlf = false;
    };
    // One change of the file, kept while a batch defers its saving.
    struct Edit {
        enum class Op { Write, EraseSection, DeleteKey } op;
        std::string section, key, value;
    };
    struct Stamp {
        bool valid = false;
        bool missing = false;  // not valid: the file did not exist
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
        bool operator==(const Stamp&) const = default;
    };

    // Brings content_ up to date with the file, the deferred edits applied
    // over it. Called with lock_ held.
    void Refresh();
    // Applies an edit; false when it changes nothing.
    static bool Apply(Content& content, const Edit& edit);
    // Whether the file's encoding can carry the edit's text.
    static bool Encodable(const Content& content, const Edit& edit);
    // Applies the edit and saves it, or keeps it for the batch's end.
    bool Perform(Edit edit);
    bool Deferring() const;
    bool BeginBatch();
    bool EndBatch();
    static Stamp StampOf(const std::string& path, bool* missing);
    static Content Parse(const std::string& bytes);
    static Line ParseLine(std::string raw);
    bool Save(const Content& content);

    // Index of the header of the first section named `section`; npos when none.
    static size_t FindSection(const std::vector<Line>& lines, std::string_view section);
    // One past the last line of the section whose header is at `header`.
    static size_t SectionEnd(const std::vector<Line>& lines, size_t header);
    static size_t FindKey(const std::vector<Line>& lines, size_t header, std::string_view key);

    std::string path_;
    std::mutex lock_;
    Content content_;
    Stamp stamp_;
    // The open batch: its thread, its depth and the edits it has not saved yet.
    std::thread::id batchOwner_;
    int batchDepth_ = 0;
    std::vector<Edit> pending_;
};

}  // namespace platform
