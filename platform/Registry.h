#pragma once
// A per-user store of keys and typed values with the Windows registry's
// meanings: results are Windows error codes (0 success, 2 not found), value
// types are REG_* numbers. Persistent keys live in files under StateDir();
// keys created volatile live under RuntimeDir() and are gone after a reboot.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class RegHive { CurrentUser, LocalMachine };

constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

constexpr uint32_t kRegOptionNonVolatile = 0;
constexpr uint32_t kRegOptionVolatile = 1;

// Access flags: accepted and checked for meaning only; the 32-bit and 64-bit
// views map to one store.
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;
constexpr uint32_t kKeyWow64_64Key = 0x0100;
constexpr uint32_t kKeyWow64_32Key = 0x0200;

constexpr long kErrorSuccess = 0;
constexpr long kErrorFileNotFound = 2;
constexpr long kErrorAccessDenied = 5;
constexpr long kErrorInvalidParameter = 87;
constexpr long kErrorMoreData = 234;
constexpr long kErrorKeyDeleted = 1018;           // the key behind an open RegKey was deleted
constexpr long kErrorChildMustBeVolatile = 1021;  // a lasting key under a volatile one
constexpr long kErrorUnsupportedType = 1630;      // QueryString of a value that is no string

class RegKey;

class Registry {
public:
    // Opens or creates `path` ("Software\Talvik\TalvLumenweave", backslash separated,
    // case-insensitive). `options` kRegOptionVolatile makes a new key volatile;
    // an existing key keeps what it is. `created` tells whether the key is new.
    static long CreateKey(RegHive hive, const std::string& path, uint32_t options, uint32_t access,
                          std::unique_ptr<RegKey>* key, bool* created = nullptr);
    static long OpenKey(RegHive hive, const std::string& path, uint32_t access, std::unique_ptr<RegKey>* key);
    static long DeleteKey(RegHive hive, const std::string& path);
};

class RegKey {
public:
    // `access` as given to CreateKey/OpenKey: writes need KEY_SET_VALUE (2),
    // reads KEY_QUERY_VALUE (1), else kErrorAccessDenied.
    RegKey(RegHive hive, std::string path, bool isVolatile, uint32_t access = kKeyAllAccess);
    long SetValue(const std::string& name, uint32_t type, const std::vector<uint8_t>& data);
    long SetDword(const std::string& name, uint32_t value);
    // REG_SZ: the UTF-8 text and a terminating zero.
    long SetString(const std::string& name, const std::string& value);
    // `type` and `data` (either may be null) receive the stored value.
    long QueryValue(const std::string& name, uint32_t* type, std::vector<uint8_t>* data) const;
    // As a query into a 4-byte buffer: the type is not checked; more than 4
    // bytes give kErrorMoreData and leave `value` alone; fewer change only
    // that many low bytes.
    long QueryDword(const std::string& name, uint32_t* value) const;
    // REG_SZ or REG_EXPAND_SZ up to the first zero; other types give
    // kErrorUnsupportedType.
    long QueryString(const std::string& name, std::string* value) const;
    long DeleteValue(const std::string& name);
    bool ValueExists(const std::string& name) const;
    bool IsVolatile() const { return volatile_; }
    const std::string& Path() const { return path_; }

private:
    RegHive hive_;
    std::string path_;
    bool volatile_;
    uint32_t access_;
};

}  // namespace platform
