/*
 * Reads and writes an INI file by holding its whole text as a list of parsed lines, each keeping
 * its raw text so that untouched lines are written back byte for byte. Every public read or write
 * takes lock_ and calls Refresh, which rereads the file only when its stat stamp changed, then
 * looks up or edits content_. Writes go through Perform, which applies an Edit to a copy and saves
 * the whole file. Inside a Batch of the same thread, Perform instead keeps the edit in pending_,
 * Refresh replays it over any newer file text, and EndBatch saves once. The encoding, byte-order
 * mark and line-end style found when the file was read are reused when it is saved.
 */
#include "platform/Inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Atomicfile.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Trimmed from the edges of lines, names and values; '\n' is not needed here, since Parse has
// already split the text at it.
constexpr std::string_view kBlanks = " \t\v\f\r";

std::string_view Trim(std::string_view text) {
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// ASCII-only lowering: matching ignores case for A to Z, and every other byte, UTF-8 included,
// must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Strips a pair only when both ends hold the same quote: "ab" gives ab, 'ab" stays as it is, and a
// lone quote of size 1 is kept.
std::string Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Looks for CR, LF or NUL; the explicit length 3 keeps the NUL in the set, where a plain C string
// would end.
bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// ParseLine trims names, so a blank-edged name would read back as a different one; an empty name
// would not parse as a header or key.
bool ValidName(std::string_view name) { return !name.empty() && !HasLineBreak(name) && Trim(name) == name; }

bool ValidSection(std::string_view section) { return ValidName(section) && section.find(']') == section.npos; }

// A key holding '=' would split at the wrong place on reading, and one starting with ';' or '['
// would read back as a comment or a header.
bool ValidKey(std::string_view key) {
    return ValidName(key) && key.find('=') == key.npos && key.front() != ';' && key.front() != '[';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict: an odd byte count or an unpaired surrogate fails.
bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string* out) {
    if (bytes.size() % 2 != 0) return false;
    // One 16-bit unit at byte i: bytes 41 00 give 0x0041 little-endian and 0x4100 big-endian.
    auto unit = [&](size_t i) -> uint32_t {
        auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    out->clear();
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t cp = unit(i);
        // A low surrogate with no high one before it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate in the last unit has no partner.
            if (i + 2 >= bytes.size()) return false;
            uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low surrogate; the loop's own step then moves past it.
            i += 2;
        }
        AppendUtf8(cp, *out);
    }
    return true;
}

// Strict: bytes that are no UTF-8 fail (the file would not read back).
bool Utf8ToUtf16(std::string_view text, bool bigEndian, std::string* out) {
    // Writes one 16-bit unit as two bytes in the file's byte order.
    auto put = [&](uint32_t u) {
        char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        *out += bigEndian ? hi : lo;
        *out += bigEndian ? lo : hi;
    };
    out->clear();
    for (size_t i = 0; i < text.size();) {
        bool valid = false;
        // The loop has no step of its own; DecodeUtf8 moves i past each sequence it reads.
        const uint32_t cp = DecodeUtf8(text, i, &valid);
        if (!valid) return false;
        // A code point above 0xFFFF becomes a surrogate pair: 0x1F600 gives D83D, then DE00.
        if (cp >= 0x10000) {
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return true;
}

}  // namespace

bool ParseIniInteger(std::string_view text, int32_t* value) {
    text = Trim(text);
    bool negative = false;
    // The sign is taken before the hex prefix is checked, so "-0x1" is accepted and reads as -1.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t number = 0;
    if (text.size() >= 1 && (text.front() == '$' || (text.size() >= 2 && text[0] == '0' && Lower(text[1]) == 'x'))) {
        text.remove_prefix(text.front() == '$' ? 1 : 2);
        if (text.empty()) return false;
        for (char c : text) {
            int digit = HexDigit(c);
            if (digit < 0) return false;
            number = number << 4 | static_cast<uint64_t>(digit);
            // Checked after every digit, so the 64-bit accumulator never holds more than
            // 0xFFFFFFFF plus one digit's shift.
            if (number > 0xFFFFFFFFull) return false;
        }
    } else {
        if (text.empty()) return false;
        // A negative number may reach 2147483648 so that -2147483648 fits.
        const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            number = number * 10 + static_cast<uint64_t>(c - '0');
            if (number > limit) return false;
        }
    }
    auto bits = static_cast<uint32_t>(number);
    // Negation and reinterpretation in 32-bit unsigned arithmetic: -2147483648 stays 0x80000000,
    // the smallest int32_t; an unsigned 0xFFFFFFFF reads as -1, and -0xFFFFFFFF as 1.
    if (negative) bits = 0u - bits;
    *value = static_cast<int32_t>(bits);
    return true;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

// Records device, inode, size and both times to the nanosecond, so a rename over the file or a
// rewrite in place shows as a change.
IniFile::Stamp IniFile::StampOf(const std::string& path, bool* missing) {
    Stamp stamp;
    struct stat st {};
    *missing = false;
    if (::stat(path.c_str(), &st) != 0) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        stamp.missing = *missing;
        return stamp;
    }
    stamp.valid = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.mtimeSec = st.st_mtim.tv_sec;
    stamp.mtimeNsec = st.st_mtim.tv_nsec;
    stamp.ctimeSec = st.st_ctim.tv_sec;
    stamp.ctimeNsec = st.st_ctim.tv_nsec;
    return stamp;
}

void IniFile::Refresh() {
    bool missing = false;
    // A stamp that is neither valid nor missing never matches below, so a file that stat cannot
    // reach is looked at again on every call.
    Stamp now = StampOf(path_, &missing);
    // A file still missing is unchanged too: a batch's edits over it stay.
    if ((now.valid || now.missing) && now == stamp_) return;
    // What the file holds now, then the edits a batch has not saved yet.
    struct Replay {
        // Built after the unchanged check, so content_ that already holds the pending edits is not
        // given them twice. Its destructor runs on each return below and lays pending_ over
        // whatever was just loaded.
        IniFile& file;
        ~Replay() {
            // An unreadable file takes no edits, so it keeps refusing writes.
            if (file.content_.state == State::Unreadable) return;
            for (const Edit& edit : file.pending_)
                if (Apply(file.content_, edit)) file.content_.state = State::Loaded;
        }
    } replay{*this};
    if (!now.valid) {
        // The stamp is kept, so a file that stays missing counts as unchanged until it appears.
        stamp_ = now;
        content_ = Content{};
        content_.state = missing ? State::Missing : State::Unreadable;
        return;
    }
    content_ = Content{};
    // Starts as Unreadable, so any failure below, from open to a read error, leaves the file
    // refusing writes.
    content_.state = State::Unreadable;
    stamp_ = now;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Gone between the two calls: read again next time.
        if (errno == ENOENT) content_.state = State::Missing;
        stamp_ = Stamp{};
        return;
    }
    struct stat st {};
    std::string bytes;
    // Only a regular file up to kMaxIniFileSize is read; a directory, a device or a larger file
    // stays Unreadable.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxIniFileSize;
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n == 0) break;  // shrank while being read
            if (n > 0) done += static_cast<size_t>(n);
        }
        // A file that shrank while being read keeps only the bytes that were read.
        bytes.resize(done);
    }
    ::close(fd);
    // On failure content_ stays empty and Unreadable, and stamp_ already holds this stamp, so it
    // is not read again until the file changes.
    if (!ok) return;
    content_ = Parse(bytes);
}

IniFile::Content IniFile::Parse(const std::string& bytes) {
    Content content;
    content.state = State::Loaded;
    std::string text;
    std::string_view view(bytes);
    // The UTF-8 byte-order mark is dropped from the text and remembered, so Save writes it back.
    if (view.starts_with("\xEF\xBB\xBF")) {
        content.encoding = Encoding::Utf8Bom;
        text = std::string(view.substr(3));
    } else if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
        bool bigEndian = view[0] == '\xFE';
        content.encoding = bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
        // Broken UTF-16 makes the whole file unreadable, so a later save cannot lose the parts
        // that failed to convert.
        if (!Utf16ToUtf8(view.substr(2), bigEndian, &text)) {
            content = Content{};
            content.state = State::Unreadable;
            return content;
        }
    } else {
        text = bytes;
    }
    size_t firstBreak = text.find('\n');
    // Only the first line decides the line-end style, and Save uses it for every line, the last
    // included.
    content.crlf = firstBreak != std::string::npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    size_t start = 0;
    // A final '\n' gives no empty trailing line, because start then equals the size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        // The CR of a CRLF end is dropped, so raw is the same whichever line end the file used.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        content.lines.push_back(ParseLine(std::move(raw)));
        start = end + 1;
    }
    return content;
}

IniFile::Line IniFile::ParseLine(std::string raw) {
    Line line;
    std::string_view text = Trim(raw);
    if (!text.empty() && text.front() == '[') {
        // The last ']' closes the header and anything after it is ignored; a '[' with no ']'
        // leaves the line as Other.
        size_t close = text.rfind(']');
        if (close != std::string_view::npos) {
            line.kind = Kind::Section;
            line.name = std::string(Trim(text.substr(1, close - 1)));
        }
    } else if (!text.empty() && text.front() != ';') {
        // The first '=' splits key from value, so a value may hold '=' but a key may not; nothing
        // before '=' leaves the line as Other.
        size_t equals = text.find('=');
        if (equals != std::string_view::npos && !Trim(text.substr(0, equals)).empty()) {
            line.kind = Kind::Entry;
            line.name = std::string(Trim(text.substr(0, equals)));
            line.value = std::string(Trim(text.substr(equals + 1)));
        }
    }
    // raw keeps the untrimmed line, so Save writes it back as it was found.
    line.raw = std::move(raw);
    return line;
}

bool IniFile::Save(const Content& content) {
    std::string text;
    const char* eol = content.crlf ? "\r\n" : "\n";
    for (const Line& line : content.lines) {
        text += line.raw;
        text += eol;
    }
    std::string bytes;
    switch (content.encoding) {
    case Encoding::Utf8: bytes = std::move(text); break;
    case Encoding::Utf8Bom: bytes = "\xEF\xBB\xBF" + text; break;
    case Encoding::Utf16Le:
    case Encoding::Utf16Be: {
        bool bigEndian = content.encoding == Encoding::Utf16Be;
        std::string units;
        // A failed UTF-16 conversion returns before anything touches the file.
        if (!Utf8ToUtf16(text, bigEndian, &units)) return false;
        bytes = (bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) + units;
        break;
    }
    }

    // A symbolic link is followed, so the link stays and the file it names changes.
    if (!WriteFileAtomic(path_, bytes)) return false;
    bool missing = false;
    // Stamping the file just written keeps the next Refresh from rereading text that content_
    // already holds.
    stamp_ = StampOf(path_, &missing);
    return true;
}

size_t IniFile::FindSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Kind::Section && EqualsNoCase(lines[i].name, section)) return i;
    return std::string::npos;
}

size_t IniFile::SectionEnd(const std::vector<Line>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != Kind::Section) ++i;
    return i;
}

size_t IniFile::FindKey(const std::vector<Line>& lines, size_t header, std::string_view key) {
    if (header == std::string::npos) return std::string::npos;
    size_t end = SectionEnd(lines, header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == Kind::Entry && EqualsNoCase(lines[i].name, key)) return i;
    return std::string::npos;
}

std::vector<std::string> IniFile::ReadSections() {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    std::vector<std::string> names;
    for (const Line& line : content_.lines) {
        if (line.kind != Kind::Section) continue;
        bool seen = false;
        // Case-insensitive: [A] and [a] give one name, spelled as it first appears.
        for (const std::string& name : names) seen = seen || EqualsNoCase(name, line.name);
        if (!seen) names.push_back(line.name);
    }
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    std::vector<std::pair<std::string, std::string>> values;
    size_t header = FindSection(content_.lines, section);
    if (header == std::string::npos) return values;
    size_t end = SectionEnd(content_.lines, header);
    for (size_t i = header + 1; i < end; ++i) {
        const Line& line = content_.lines[i];
        if (line.kind != Kind::Entry) continue;
        bool seen = false;
        for (const auto& entry : values) seen = seen || EqualsNoCase(entry.first, line.name);
        // Later duplicates of a key are skipped, so each key keeps its first value, the one
        // ReadString gives.
        if (!seen) values.emplace_back(line.name, Unquote(line.value));
    }
    return values;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) {
    std::vector<std::string> keys;
    for (auto& entry : ReadSectionValues(section)) keys.push_back(std::move(entry.first));
    return keys;
}

// A section whose header holds no keys counts as absent.
bool IniFile::SectionExists(std::string_view section) { return !ReadSectionValues(section).empty(); }

bool IniFile::ValueExists(std::string_view section, std::string_view key) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    return FindKey(content_.lines, FindSection(content_.lines, section), key) != std::string::npos;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    size_t at = FindKey(content_.lines, FindSection(content_.lines, section), key);
    if (at == std::string::npos) return std::string(defaultValue);
    return Unquote(content_.lines[at].value);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) {
    int32_t value = defaultValue;
    // A missing key reads as the empty string, which ParseIniInteger rejects, so the default comes
    // back.
    if (!ParseIniInteger(ReadString(section, key, ""), &value)) return defaultValue;
    return value;
}

bool IniFile::Apply(Content& content, const Edit& edit) {
    std::vector<Line>& lines = content.lines;
    switch (edit.op) {
    case Edit::Op::Write: {
        size_t header = FindSection(lines, edit.section);
        size_t at = FindKey(lines, header, edit.key);
        if (at != std::string::npos) {
            // Rebuilt from the stored name, so the key keeps its spelling and case while its value
            // is replaced; the old line's blanks are not kept.
            lines[at] = ParseLine(lines[at].name + "=" + edit.value);
        } else if (header != std::string::npos) {
            // The new key goes after the section's last entry, before any trailing comments or
            // blank lines; in a section without entries it goes right after the header.
            size_t insert = header + 1;
            for (size_t i = header + 1; i < SectionEnd(lines, header); ++i)
                if (lines[i].kind == Kind::Entry) insert = i + 1;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), ParseLine(edit.key + "=" + edit.value));
        } else {
            // A blank line goes between the new section and any nonblank line before it.
            if (!lines.empty() && !Trim(lines.back().raw).empty()) lines.push_back(ParseLine(""));
            lines.push_back(ParseLine("[" + edit.section + "]"));
            lines.push_back(ParseLine(edit.key + "=" + edit.value));
        }
        return true;
    }
    case Edit::Op::EraseSection: {
        bool removed = false;
        // Repeats until no section of that name is left, so duplicate sections go with all their
        // lines.
        for (size_t header; (header = FindSection(lines, edit.section)) != std::string::npos; removed = true)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                        lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(lines, header)));
        return removed;
    }
    case Edit::Op::DeleteKey: {
        size_t header = FindSection(lines, edit.section);
        bool removed = false;
        // Only within the first section of that name, where every line of that key goes; with no
        // such section nothing is removed.
        for (size_t at; (at = FindKey(lines, header, edit.key)) != std::string::npos; removed = true)
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        return removed;
    }
    }
    return false;
}

bool IniFile::Encodable(const Content& content, const Edit& edit) {
    if (content.encoding != Encoding::Utf16Le && content.encoding != Encoding::Utf16Be) return true;
    std::string units;
    // Byte order does not matter for this check, only whether the joined section, key and value
    // are valid UTF-8.
    return Utf8ToUtf16(edit.section + edit.key + edit.value, false, &units);
}

// Only the thread that owns the open batch defers; other threads' writes are saved at once.
bool IniFile::Deferring() const { return batchDepth_ > 0 && batchOwner_ == std::this_thread::get_id(); }

bool IniFile::Perform(Edit edit) {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    if (content_.state == State::Unreadable) return false;
    Content changed = content_;
    // An edit that changes nothing, such as deleting an absent key, reports success without
    // saving.
    if (!Apply(changed, edit)) return true;
    // Checked here, so that a batch never fails as a whole for one edit.
    if (!Encodable(changed, edit)) return false;
    // A missing file becomes Loaded, as this edit creates it.
    changed.state = State::Loaded;
    if (Deferring()) {
        content_ = std::move(changed);
        pending_.push_back(std::move(edit));
        return true;
    }
    // On a failed save content_ keeps its old text and pending_ its edits.
    if (!Save(changed)) return false;
    content_ = std::move(changed);
    // A batch's edits so far went to the file with this one.
    pending_.clear();
    return true;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Checked before any locking, so a name or value that would not read back never reaches the
    // file.
    if (!ValidSection(section) || !ValidKey(key) || HasLineBreak(value)) return false;
    return Perform(Edit{Edit::Op::Write, std::string(section), std::string(key), std::string(value)});
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniFile::EraseSection(std::string_view section) {
    return Perform(Edit{Edit::Op::EraseSection, std::string(section), {}, {}});
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    return Perform(Edit{Edit::Op::DeleteKey, std::string(section), std::string(key), {}});
}

bool IniFile::BeginBatch() {
    std::lock_guard<std::mutex> guard(lock_);
    // The first batch claims the object for this thread; nested batches of the same thread only
    // deepen it.
    if (batchDepth_ == 0) {
        batchOwner_ = std::this_thread::get_id();
    } else if (batchOwner_ != std::this_thread::get_id()) {
        // Another thread's batch is open: this one's writes go through at once.
        return false;
    }
    ++batchDepth_;
    return true;
}

bool IniFile::EndBatch() {
    std::lock_guard<std::mutex> guard(lock_);
    // Decrements first, so only the end of the outermost batch reaches zero and goes on to save.
    if (--batchDepth_ > 0) return true;
    batchOwner_ = std::thread::id();
    if (pending_.empty()) return true;
    // Changes others made meanwhile come first; the batch's edits go over them.
    Refresh();
    // After Refresh, content_ holds the pending edits laid over the current file, so it is saved
    // as it stands.
    bool saved = content_.state != State::Unreadable && Save(content_);
    // Cleared before any reread, so the next Refresh does not replay edits that failed to save.
    pending_.clear();
    if (!saved) {
        // Read the file as it stands: nothing of the batch is in it.
        stamp_ = Stamp{};
        Refresh();
    }
    return saved;
}

// open_ records whether BeginBatch succeeded; a batch refused because another thread owns one
// never calls EndBatch.
IniFile::Batch::Batch(IniFile& file) : file_(file), open_(file.BeginBatch()) {}

IniFile::Batch::~Batch() { Commit(); }

bool IniFile::Batch::Commit() {
    // A refused or already committed batch does nothing, so the destructor after an explicit
    // Commit ends nothing twice.
    if (!open_) return true;
    open_ = false;
    return file_.EndBatch();
}

// Missing and Loaded both take writes; only Unreadable refuses them.
bool IniFile::UpdateFile() { return CurrentState() != State::Unreadable; }

IniFile::State IniFile::CurrentState() {
    std::lock_guard<std::mutex> guard(lock_);
    Refresh();
    return content_.state;
}

}  // namespace platform
