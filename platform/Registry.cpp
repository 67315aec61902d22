/*
 * Keeps a registry of keys and typed values in text files. Each hive has a persistent file in the
 * state folder, plus a volatile file in the runtime folder when one exists. Every call runs
 * through Transact: it takes a file lock, reads both files into a fresh HiveStore, runs the call's
 * change, and writes back atomically only the files the change marked dirty. A RegKey holds only
 * its hive, its stored path, its volatility and its access bits, so each call finds the key again
 * by path, and a key deleted in between yields kErrorKeyDeleted. Key paths and value names compare
 * without ASCII case but keep the case they were first written with.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/Atomicfile.h"
#include "platform/Lasterror.h"
#include "platform/Paths.h"
#include "platform/Uniquefd.h"

namespace platform {

namespace {

// Access bits of a RegKey: query lets the Query calls through, set lets SetValue and DeleteValue
// through.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
// Type number of an expandable string; QueryString accepts it as a plain string.
constexpr uint32_t kRegExpandSz = 2;
// The limit on each backslash-separated part of a key path, not on the whole path.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// Store files, one pair per hive. Text, one record a line:
//   TALV-REGISTRY 1
//   key <path>
//   value <type> <name> <hex data>
//   end
// Paths and names escape every byte outside '!'..'~' and '%' as %XX, so a
// record never holds a blank of its own; the closing "end" shows a file was
// written whole.
constexpr const char* kFileHeader = "TALV-REGISTRY 1";
// A file without this closing line, such as one cut short while being written, is rejected by
// Parse.
constexpr const char* kFileEnd = "end";

// Folds ASCII letters only; bytes above 0x7F stay as they are, so non-ASCII names differ by case.
std::string Fold(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// "A\B\C" -> {A, B, C}; one trailing backslash is allowed. False for an empty
// part (leading or doubled backslash) or an over-long key name.
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
    parts->clear();
    std::string text = path;
    // Only one trailing backslash is dropped. "A\\" gives {A}, while "A\\\\" keeps a backslash,
    // leaves an empty last part and fails.
    if (!text.empty() && text.back() == '\\') text.pop_back();
    // "" is the hive's root: it succeeds with no parts. A lone "\\" empties here but was not
    // empty, so it fails.
    if (text.empty()) return path.empty();
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\\', start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part.size() > kMaxKeyName) return false;
        parts->push_back(part);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Parse compares this with the stored path, so a stored path must have no trailing backslash to
// round-trip; "A\\" splits to {A}, joins to "A", and the record is rejected.
std::string JoinPath(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "\\") + part;
    return path;
}

const char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example "My Key%" becomes "My%20Key%25". Since no escaped field contains a blank, single
// spaces can separate fields.
std::string Escape(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c > ' ' && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 0xF];
        }
    }
    return out;
}

// Rejects a '%' without two hex digits after it; "%4" at the end fails. Digits of either case are
// accepted, and bytes that Escape would have encoded are taken raw.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    return true;
}

// Lowercase, two digits per byte. Empty data gives an empty field, and ParseHexBytes reads that
// back as empty.
std::string HexBytes(const std::vector<uint8_t>& data) {
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
    }
    return out;
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* out) {
    if (text.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// Decimal only, at most ten digits, up to 4294967295; "4294967296" is rejected by the range check.
bool ParseType(std::string_view text, uint32_t* type) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFULL) return false;
    *type = static_cast<uint32_t>(value);
    return true;
}

// Splits on every single space and keeps empty fields: "a  b" gives {"a", "", "b"}. A doubled
// blank therefore changes the field count and fails the record. The result always has at least one
// field, so fields[0] is always there.
std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

struct Value {
    std::string name;  // as first written
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

struct Key {
    std::string path;  // as first written; "" is the hive's root
    bool isVolatile = false;
    std::vector<Value> values;

    // A linear search without case; the first match wins, so a value keeps the casing of its first
    // writer.
    Value* FindValue(const std::string& name) {
        for (Value& value : values)
            if (EqualNoCase(value.name, name)) return &value;
        return nullptr;
    }
};

// Both files of one hive, read into memory.
class HiveStore {
public:
    // The root always exists, so CreateKey's Find("") never returns null.
    HiveStore() { keys_[""] = Key{}; }

    Key* Find(const std::string& path) {
        auto it = keys_.find(Fold(path));
        return it == keys_.end() ? nullptr : &it->second;
    }
    // Overwrites the path and volatility of a key that exists, so callers add only after Find has
    // failed. The file of the key's volatility becomes dirty.
    Key& Add(const std::string& path, bool isVolatile) {
        Key& key = keys_[Fold(path)];
        key.path = path;
        key.isVolatile = isVolatile;
        MarkDirty(key);
        return key;
    }
    void Remove(const std::string& path) {
        auto it = keys_.find(Fold(path));
        if (it == keys_.end()) return;
        // Marked before erasing, while the key's volatility can still be read, so its file is
        // rewritten without it.
        MarkDirty(it->second);
        keys_.erase(it);
    }
    // The map is ordered by folded path, and every descendant of "a" begins with "a\\", so
    // lower_bound lands on the first candidate. For keys "a", "a\\b" and "ab", the prefix "a\\"
    // finds "a\\b".
    bool HasSubkeys(const std::string& path) const {
        const std::string prefix = Fold(path) + "\\";
        auto it = keys_.lower_bound(prefix);
        return it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }
    // Index 0 is the persistent file, index 1 the volatile one.
    void MarkDirty(const Key& key) { dirty_[key.isVolatile] = true; }
    bool Dirty(bool isVolatile) const { return dirty_[isVolatile]; }

    // False when the text is not a whole store file; nothing is taken then.
    bool Parse(const std::string& text, bool isVolatile) {
        std::map<std::string, Key> parsed;
        std::istringstream in(text);
        std::string line;
        if (!std::getline(in, line) || line != kFileHeader) return false;
        Key* current = nullptr;
        bool ended = false;
        while (std::getline(in, line)) {
            // Nothing may follow "end", not even an empty line; a value line before any key line
            // is rejected too.
            if (ended) return false;
            auto fields = SplitBlanks(line);
            if (fields[0] == kFileEnd && fields.size() == 1) {
                ended = true;
            } else if (fields[0] == "key" && fields.size() == 2) {
                std::string path;
                std::vector<std::string> parts;
                if (!Unescape(fields[1], &path) || !SplitPath(path, &parts) || JoinPath(parts) != path) return false;
                // A repeated key line continues the same key; a repeated value name in it keeps
                // the first one.
                current = &parsed[Fold(path)];
                current->path = path;
                current->isVolatile = isVolatile;
            } else if (fields[0] == "value" && fields.size() == 4 && current) {
                Value value;
                if (!ParseType(fields[1], &value.type) || !Unescape(fields[2], &value.name) ||
                    !ParseHexBytes(fields[3], &value.data))
                    return false;
                if (!current->FindValue(value.name)) current->values.push_back(std::move(value));
            } else {
                return false;
            }
        }
        if (!ended) return false;
        for (auto& [folded, key] : parsed) {
            if (folded.empty() && isVolatile) continue;  // the root is never volatile
            keys_.emplace(folded, std::move(key));       // a key already read stays as it was
        }
        return true;
    }

    std::string Serialize(bool isVolatile) const {
        std::string out = std::string(kFileHeader) + "\n";
        for (const auto& [folded, key] : keys_) {
            // Keys without values are still written so they persist; only an empty root is left
            // out. The root's path writes as "key " with an empty field, which parses back to the
            // root.
            if (key.isVolatile != isVolatile || (folded.empty() && key.values.empty())) continue;
            out += "key " + Escape(key.path) + "\n";
            for (const Value& value : key.values)
                out += "value " + std::to_string(value.type) + " " + Escape(value.name) + " " +
                       HexBytes(value.data) + "\n";
        }
        out += std::string(kFileEnd) + "\n";
        return out;
    }

private:
    std::map<std::string, Key> keys_;  // by folded path
    bool dirty_[2] = {false, false};
};

struct HiveFiles {
    std::string stateFolder, runtimeFolder;
    std::string persistent, volatileFile, lock;
};

// Any hive other than CurrentUser uses the local machine files. Both hives share one lock file, so
// a change in one hive waits for the other as well.
HiveFiles FilesFor(RegHive hive) {
    const char* name = hive == RegHive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
    HiveFiles files;
    files.stateFolder = StateDir() + "/registry";
    files.runtimeFolder = UnderRuntimeDir("registry");
    files.persistent = files.stateFolder + "/" + name + ".reg";
    // No runtime folder: volatile keys have nowhere to live.
    files.volatileFile = files.runtimeFolder.empty() ? std::string() : files.runtimeFolder + "/" + name + ".reg";
    files.lock = files.stateFolder + "/registry.lock";
    return files;
}

// On failure, missing tells an absent file, which reads as an empty store, from one that exists
// but cannot be read.
bool ReadWhole(const std::string& path, std::string* text, bool* missing) {
    *missing = false;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        *missing = errno == ENOENT;
        return false;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
}

long ErrorCode(int err) { return static_cast<long>(ErrorFromErrno(err)); }

// Runs `change` over the hive's store under the registry lock: shared for a
// read, exclusive for a change, which is saved only when `change` succeeds.
// The lock makes read-modify-write safe between processes and threads.
template <class Change>
long Transact(RegHive hive, bool write, Change&& change) {
    const HiveFiles files = FilesFor(hive);
    // Folders are made only for a change; a read on a fresh system finds no files and no lock
    // file.
    if (write && (!MakeDirs(files.stateFolder, 0700) ||
                  (!files.runtimeFolder.empty() && !MakeDirs(files.runtimeFolder, 0700))))
        return ErrorCode(errno == EEXIST ? ENOTDIR : errno);  // a file stands where a folder belongs
    // A reader that finds no lock file reads without a lock, as no writer has yet created it.
    UniqueFd lock(open(files.lock.c_str(), write ? O_RDWR | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC, 0600));
    if (lock) {
        while (flock(lock.Get(), write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    } else if (write) {
        return ErrorCode(errno);
    }

    // The store is read anew on each call and never cached, so every call sees changes other
    // processes saved.
    HiveStore store;
    bool damaged[2] = {false, false};
    const std::string* paths[2] = {&files.persistent, &files.volatileFile};
    for (int v = 0; v < 2; ++v) {
        std::string text;
        bool missing = false;
        // A file that exists but cannot be read or parsed counts as damaged; a missing file does
        // not.
        if (ReadWhole(*paths[v], &text, &missing))
            damaged[v] = !store.Parse(text, v == 1);  // a damaged file reads as empty
        else
            damaged[v] = !missing;
    }

    long rc = change(store);
    if (!write || rc != kErrorSuccess) return rc;
    for (int v = 0; v < 2; ++v) {
        // Only files the change touched are written. Setting a value on a persistent key rewrites
        // only the persistent file and leaves a damaged volatile file in place.
        if (!store.Dirty(v == 1)) continue;
        // Keep what could not be read, for a person to look at; it is not lost.
        if (damaged[v]) rename(paths[v]->c_str(), (*paths[v] + ".damaged").c_str());
        if (!WriteFileAtomic(*paths[v], store.Serialize(v == 1), 0600)) return ErrorCode(errno);
    }
    return kErrorSuccess;
}

}  // namespace

// Walks from the root and creates missing parts with the requested volatility; keys that already
// exist keep theirs. Everything runs in one write transaction, and a refusal at any part saves
// nothing, including parts created before it.
long Registry::CreateKey(RegHive hive, const std::string& path, uint32_t options, uint32_t access,
                         std::unique_ptr<RegKey>* key, bool* created) {
    std::vector<std::string> parts;
    if (!key || !SplitPath(path, &parts)) return kErrorInvalidParameter;
    const bool wantVolatile = (options & kRegOptionVolatile) != 0;
    std::string shown;
    bool isVolatile = false, made = false;
    long rc = Transact(hive, true, [&](HiveStore& store) -> long {
        Key* parent = store.Find("");
        for (const std::string& part : parts) {
            // Built from the parent's stored path, so the handle keeps the first-written case.
            // Creating "software\\X" under an existing "Software" yields "Software\\X".
            const std::string childPath = parent->path.empty() ? part : parent->path + "\\" + part;
            Key* child = store.Find(childPath);
            if (!child) {
                // A persistent key under a volatile parent is refused; a volatile key under a
                // persistent parent is allowed. With A volatile, "A\\B" without the volatile
                // option fails here.
                if (parent->isVolatile && !wantVolatile) return kErrorChildMustBeVolatile;
                child = &store.Add(childPath, wantVolatile);
                made = true;
            }
            parent = child;
        }
        shown = parent->path;
        isVolatile = parent->isVolatile;
        return kErrorSuccess;
    });
    if (rc != kErrorSuccess) return rc;
    *key = std::make_unique<RegKey>(hive, shown, isVolatile, access);
    // True when at least one part had to be made.
    if (created) *created = made;
    return kErrorSuccess;
}

// A read transaction; "" opens the root. Access bits are not checked here but on each later call
// through the handle.
long Registry::OpenKey(RegHive hive, const std::string& path, uint32_t access, std::unique_ptr<RegKey>* key) {
    std::vector<std::string> parts;
    if (!key || !SplitPath(path, &parts)) return kErrorInvalidParameter;
    std::string shown;
    bool isVolatile = false;
    long rc = Transact(hive, false, [&](HiveStore& store) -> long {
        const Key* found = store.Find(JoinPath(parts));
        if (!found) return kErrorFileNotFound;
        shown = found->path;
        isVolatile = found->isVolatile;
        return kErrorSuccess;
    });
    if (rc != kErrorSuccess) return rc;
    *key = std::make_unique<RegKey>(hive, shown, isVolatile, access);
    return kErrorSuccess;
}

long Registry::DeleteKey(RegHive hive, const std::string& path) {
    std::vector<std::string> parts;
    if (!SplitPath(path, &parts)) return kErrorInvalidParameter;
    // Keys with subkeys are also refused below. A deleted key's values go with it, and handles
    // still open to it then get kErrorKeyDeleted.
    if (parts.empty()) return kErrorAccessDenied;  // the hive's root stays
    return Transact(hive, true, [&](HiveStore& store) -> long {
        const Key* found = store.Find(JoinPath(parts));
        if (!found) return kErrorFileNotFound;
        if (store.HasSubkeys(found->path)) return kErrorAccessDenied;  // as RegDeleteKey
        store.Remove(found->path);
        return kErrorSuccess;
    });
}

// Holds no file or lock; every call on it runs a whole transaction of its own.
RegKey::RegKey(RegHive hive, std::string path, bool isVolatile, uint32_t access)
    : hive_(hive), path_(std::move(path)), volatile_(isVolatile), access_(access) {}

long RegKey::SetValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
    if (name.size() > kMaxValueName) return kErrorInvalidParameter;
    return Transact(hive_, true, [&](HiveStore& store) -> long {
        Key* key = store.Find(path_);
        if (!key) return kErrorKeyDeleted;
        // Replaces the type and data but keeps the stored name's case. An empty name is a value
        // like any other.
        if (Value* value = key->FindValue(name)) {
            value->type = type;
            value->data = data;
        } else {
            key->values.push_back(Value{name, type, data});
        }
        store.MarkDirty(*key);
        return kErrorSuccess;
    });
}

long RegKey::SetDword(const std::string& name, uint32_t value) {
    std::vector<uint8_t> data(4);
    // Little-endian: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
    return SetValue(name, kRegDword, data);
}

long RegKey::SetString(const std::string& name, const std::string& value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    // Stores the terminating zero too: "ab" becomes 61 62 00.
    data.push_back(0);
    return SetValue(name, kRegSz, data);
}

// type and data may be null; ValueExists passes both null to learn only whether the value is
// there.
long RegKey::QueryValue(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const {
    if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;
    return Transact(hive_, false, [&](HiveStore& store) -> long {
        Key* key = store.Find(path_);
        if (!key) return kErrorKeyDeleted;
        const Value* value = key->FindValue(name);
        if (!value) return kErrorFileNotFound;
        if (type) *type = value->type;
        if (data) *data = value->data;
        return kErrorSuccess;
    });
}

long RegKey::QueryDword(const std::string& name, uint32_t* value) const {
    if (!value) return kErrorInvalidParameter;
    std::vector<uint8_t> data;
    long rc = QueryValue(name, nullptr, &data);
    if (rc != kErrorSuccess) return rc;
    // The type is not checked: data of any type up to four bytes is read. Fewer bytes replace only
    // the low bytes, so stored {0x05} over 0xAABBCCDD gives 0xAABBCC05.
    if (data.size() > sizeof *value) return kErrorMoreData;
    for (size_t i = 0; i < data.size(); ++i)
        *value = (*value & ~(0xFFu << (8 * i))) | (static_cast<uint32_t>(data[i]) << (8 * i));
    return kErrorSuccess;
}

long RegKey::QueryString(const std::string& name, std::string* value) const {
    if (!value) return kErrorInvalidParameter;
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
    long rc = QueryValue(name, &type, &data);
    if (rc != kErrorSuccess) return rc;
    if (type != kRegSz && type != kRegExpandSz) return kErrorUnsupportedType;
    value->assign(data.begin(), data.end());
    // Cuts at the first zero byte, so "ab\0" gives "ab"; data with no zero is taken whole.
    value->resize(strnlen(value->c_str(), value->size()));
    return kErrorSuccess;
}

long RegKey::DeleteValue(const std::string& name) {
    if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
    return Transact(hive_, true, [&](HiveStore& store) -> long {
        Key* key = store.Find(path_);
        if (!key) return kErrorKeyDeleted;
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (EqualNoCase(it->name, name)) {
                key->values.erase(it);
                store.MarkDirty(*key);
                return kErrorSuccess;
            }
        }
        return kErrorFileNotFound;
    });
}

// Any error, including missing access or a deleted key, reads as false.
bool RegKey::ValueExists(const std::string& name) const { return QueryValue(name, nullptr, nullptr) == kErrorSuccess; }

}  // namespace platform
