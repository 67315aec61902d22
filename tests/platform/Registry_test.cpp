/*
 * Tests the emulated registry: keys are created, opened and deleted by backslash paths under a
 * hive, and each key handle sets, queries and deletes typed values. Every test builds its own
 * ScopedStateDirs, and the tests use its State() and Runtime() folders. Lasting keys of the
 * current-user hive are saved in one file under the state folder. Volatile keys vanish when the
 * runtime folder is removed, and the tests use that removal to stand for a reboot. Results are
 * plain numbers: 0 for success, or one of the platform error constants.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Forkedchild.h"
#include "platform/Registry.h"
#include "support/Testsupport.h"

using platform::kKeyAllAccess;
using platform::RegHive;
using platform::RegKey;
using platform::Registry;

namespace {

// Every helper below works on this hive; HivesAreSeparate checks that another hive does not see
// its keys.
constexpr RegHive kUser = RegHive::CurrentUser;

// A non-zero result marks the test failed but does not stop it, and the empty pointer is still
// returned, so a caller that must use the key asserts it first.
std::unique_ptr<RegKey> Create(const std::string& path, uint32_t options = platform::kRegOptionNonVolatile) {
    std::unique_ptr<RegKey> key;
    EXPECT_EQ(Registry::CreateKey(kUser, path, options, kKeyAllAccess, &key), 0) << path;
    return key;
}

std::unique_ptr<RegKey> Open(const std::string& path, uint32_t access = kKeyAllAccess) {
    std::unique_ptr<RegKey> key;
    EXPECT_EQ(Registry::OpenKey(kUser, path, access, &key), 0) << path;
    return key;
}

// Gives the raw result for tests that expect an error; any key that was opened is dropped at once.
long OpenResult(const std::string& path) {
    std::unique_ptr<RegKey> key;
    return Registry::OpenKey(kUser, path, kKeyAllAccess, &key);
}

// The file that holds the lasting current-user keys; tests read it to check the stored case of
// names and write it to plant a damaged store.
std::string PersistentFile(const testsupport::ScopedStateDirs& dirs) {
    return dirs.State() + "/registry/HKEY_CURRENT_USER.reg";
}

}  // namespace

// The first-start marker's way: an ordinary parent, a volatile key below it.
TEST(Registry, VolatileKeyIsGoneOnceTheRuntimeFolderIsClearedPersistentStays) {
    testsupport::ScopedStateDirs dirs;
    bool created = false;
    std::unique_ptr<RegKey> parent;
    // The out-flag reports whether the key was new; here it is, because each test starts from
    // empty folders.
    ASSERT_EQ(Registry::CreateKey(kUser, "Software\\Talvik", platform::kRegOptionNonVolatile,
                                  kKeyAllAccess | platform::kKeyWow64_32Key, &parent, &created),
              0);
    EXPECT_TRUE(created);
    EXPECT_FALSE(parent->IsVolatile());
    ASSERT_EQ(parent->SetDword("Kept", 7), 0);

    std::unique_ptr<RegKey> marker;
    // A volatile key under a lasting parent is allowed; the reverse is refused, as the next test
    // shows.
    ASSERT_EQ(Registry::CreateKey(kUser, "Software\\Talvik\\TalvLumenweave", platform::kRegOptionVolatile,
                                  kKeyAllAccess | platform::kKeyWow64_32Key, &marker, &created),
              0);
    EXPECT_TRUE(created);
    EXPECT_TRUE(marker->IsVolatile());
    ASSERT_EQ(marker->SetDword("FIRST_START", 1), 0);

    // Opened again volatile or not, an existing key keeps what it is.
    std::unique_ptr<RegKey> again;
    // Asking for volatile on a key that already exists neither recreates it nor changes its kind:
    // created comes back false and the key stays lasting.
    ASSERT_EQ(Registry::CreateKey(kUser, "Software\\Talvik", platform::kRegOptionVolatile, kKeyAllAccess, &again,
                                  &created),
              0);
    EXPECT_FALSE(created);
    EXPECT_FALSE(again->IsVolatile());

    uint32_t value = 0;
    EXPECT_EQ(Open("Software\\Talvik\\TalvLumenweave")->QueryDword("FIRST_START", &value), 0);
    EXPECT_EQ(value, 1u);

    std::filesystem::remove_all(dirs.Runtime());  // a reboot

    // Only the volatile marker is lost with the runtime folder; the parent's value 7 is still read
    // back from the state folder.
    EXPECT_EQ(OpenResult("Software\\Talvik\\TalvLumenweave"), platform::kErrorFileNotFound);
    value = 0;
    EXPECT_EQ(Open("Software\\Talvik")->QueryDword("Kept", &value), 0);
    EXPECT_EQ(value, 7u);
}

TEST(Registry, VolatileCreationMakesMissingParentsVolatileAndRefusesLastingChildren) {
    testsupport::ScopedStateDirs dirs;
    // The missing parent "Volatile" is created too, and it takes the child's volatile kind.
    auto key = Create("Volatile\\Child", platform::kRegOptionVolatile);
    ASSERT_TRUE(key);
    EXPECT_TRUE(Open("Volatile")->IsVolatile());

    std::unique_ptr<RegKey> lasting;
    // A lasting key under a volatile one fails with its own error code, the out pointer stays
    // empty and no key is left behind.
    EXPECT_EQ(Registry::CreateKey(kUser, "Volatile\\Child\\Lasting", platform::kRegOptionNonVolatile, kKeyAllAccess,
                                  &lasting),
              platform::kErrorChildMustBeVolatile);
    EXPECT_FALSE(lasting);
    EXPECT_EQ(OpenResult("Volatile\\Child\\Lasting"), platform::kErrorFileNotFound);

    // The parent that was made implicitly goes with the runtime folder as well.
    std::filesystem::remove_all(dirs.Runtime());
    EXPECT_EQ(OpenResult("Volatile"), platform::kErrorFileNotFound);
}

TEST(Registry, ValuesOfEachTypeRoundTrip) {
    testsupport::ScopedStateDirs dirs;
    struct Case {
        std::string name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"", platform::kRegSz, {'d', 'e', 'f', 0}},  // the key's default value
        {"none", platform::kRegNone, {}},
        {"text", platform::kRegSz, {'C', ':', '\\', 'a', ' ', 'b', 0}},
        {"binary", platform::kRegBinary, {0x00, 0xFF, 0x25, 0x20, 0x0A, 0x00}},
        {"dword", platform::kRegDword, {0x78, 0x56, 0x34, 0x12}},
        {"qword", 11, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"name with blanks %41 and\nnewline", platform::kRegBinary, {0x41}},
        {"Gr\xc3\xbc\xc3\x9f", platform::kRegSz, {0xC3, 0xA4, 0}},
    };
    {
        // The key is written inside a scope so that its handle is gone before the store is opened
        // again read-only. Type numbers are stored as given, including one that has no named
        // constant.
        auto key = Create("Software\\Types");
        for (const Case& c : cases) ASSERT_EQ(key->SetValue(c.name, c.type, c.data), 0) << c.name;
    }
    auto key = Open("Software\\Types", platform::kKeyRead);
    for (const Case& c : cases) {
        // Both outputs start as values no case expects, and data starts non-empty, so a query must
        // replace them rather than leave or append to them.
        uint32_t type = 99;
        std::vector<uint8_t> data{0xEE};
        EXPECT_EQ(key->QueryValue(c.name, &type, &data), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.data) << c.name;
    }

    // A second handle writes while the read-only handle is still open; the reads below see the
    // change, so a handle does not keep its own snapshot.
    auto writer = Open("Software\\Types");
    ASSERT_EQ(writer->SetDword("number", 0xDEADBEEF), 0);
    ASSERT_EQ(writer->SetString("path", "\"/opt/Talv Lumen/VantorixRGB\""), 0);
    uint32_t number = 0;
    std::string text;
    EXPECT_EQ(key->QueryDword("number", &number), 0);
    EXPECT_EQ(number, 0xDEADBEEFu);
    EXPECT_EQ(key->QueryString("path", &text), 0);
    EXPECT_EQ(text, "\"/opt/Talv Lumen/VantorixRGB\"");
    uint32_t type = 0;
    std::vector<uint8_t> data;
    EXPECT_EQ(key->QueryValue("path", &type, &data), 0);
    EXPECT_EQ(type, platform::kRegSz);
    EXPECT_EQ(data.back(), 0);  // stored with its terminating zero
    // A DWORD value cannot be read as a string.
    EXPECT_EQ(key->QueryString("number", &text), platform::kErrorUnsupportedType);

    // Saves go through a temp file that does not stay behind.
    for (const auto& entry : std::filesystem::directory_iterator(dirs.State() + "/registry"))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(Registry, QueryDwordReadsAsIntoAFourByteBuffer) {
    testsupport::ScopedStateDirs dirs;
    auto key = Create("Software\\Sizes");
    key->SetValue("long", platform::kRegBinary, {1, 2, 3, 4, 5});
    key->SetValue("short", platform::kRegBinary, {0xAA, 0xBB});
    key->SetValue("binary4", platform::kRegBinary, {1, 0, 0, 0});

    // QueryDword copies a value's bytes into the four-byte result: a longer value gives
    // kErrorMoreData and leaves the result as it was.
    uint32_t value = 0x11223344;
    EXPECT_EQ(key->QueryDword("long", &value), platform::kErrorMoreData);
    EXPECT_EQ(value, 0x11223344u);
    EXPECT_EQ(key->QueryDword("short", &value), 0);
    // A shorter value overwrites only the leading bytes: {0xAA, 0xBB} over 0x11223344 gives
    // 0x1122BBAA in little-endian memory.
    EXPECT_EQ(value, 0x1122BBAAu);
    EXPECT_EQ(key->QueryDword("binary4", &value), 0);  // the type is not checked
    EXPECT_EQ(value, 1u);
    // A missing value also leaves the result as it was, so it stays 1.
    EXPECT_EQ(key->QueryDword("missing", &value), platform::kErrorFileNotFound);
    EXPECT_EQ(value, 1u);
}

TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstCase) {
    testsupport::ScopedStateDirs dirs;
    Create("Software\\Talvik\\TalvLumenweave")->SetDword("First_Start", 1);

    // Every part of the path matches whatever its case, a trailing backslash is accepted, and
    // Path() gives the case the key was first created with.
    auto key = Open("SOFTWARE\\talvik\\TALVLUMENWEAVE\\");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Path(), "Software\\Talvik\\TalvLumenweave");
    uint32_t value = 0;
    EXPECT_EQ(key->QueryDword("FIRST_START", &value), 0);
    EXPECT_EQ(value, 1u);
    // A write under another case updates the same value and keeps its first name, as the check of
    // the file at the end confirms.
    EXPECT_EQ(key->SetDword("first_start", 2), 0);
    EXPECT_EQ(key->QueryDword("First_Start", &value), 0);
    EXPECT_EQ(value, 2u);
    EXPECT_TRUE(key->ValueExists("fIRST_sTART"));

    bool created = true;
    std::unique_ptr<RegKey> same;
    // The existing parts keep their stored case, and only the new part Extra takes the case given
    // here.
    ASSERT_EQ(Registry::CreateKey(kUser, "software\\TALVIK\\Extra", 0, kKeyAllAccess, &same, &created), 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(same->Path(), "Software\\Talvik\\Extra");

    const std::string file = testsupport::ReadFile(PersistentFile(dirs));
    EXPECT_NE(file.find("First_Start"), std::string::npos);
    EXPECT_EQ(file.find("first_start"), std::string::npos);
    EXPECT_EQ(file.find("TALVIK"), std::string::npos);
}

TEST(Registry, MissingKeysAndValuesGiveNotFound) {
    testsupport::ScopedStateDirs dirs;
    EXPECT_EQ(OpenResult("Software\\Nowhere"), platform::kErrorFileNotFound);
    // Deleting a missing key reports not found, as opening it does.
    EXPECT_EQ(Registry::DeleteKey(kUser, "Software\\Nowhere"), platform::kErrorFileNotFound);

    auto key = Create("Software\\Somewhere");
    uint32_t type;
    std::vector<uint8_t> data;
    std::string text;
    EXPECT_EQ(key->QueryValue("absent", &type, &data), platform::kErrorFileNotFound);
    EXPECT_EQ(key->QueryString("absent", &text), platform::kErrorFileNotFound);
    EXPECT_EQ(key->DeleteValue("absent"), platform::kErrorFileNotFound);
    EXPECT_FALSE(key->ValueExists("absent"));

    key->SetDword("present", 1);
    // Value names are matched without regard to case when deleting, too.
    EXPECT_EQ(key->DeleteValue("PRESENT"), 0);
    EXPECT_FALSE(key->ValueExists("present"));
}

TEST(Registry, BadPathsAreRefused) {
    testsupport::ScopedStateDirs dirs;
    std::unique_ptr<RegKey> key;
    // Refused: a path with a leading backslash, one with an empty part, and a single 256-character
    // name; CreateKey and OpenKey both reject them.
    for (const std::string& path : {std::string("\\Software"), std::string("Software\\\\Talvik"),
                                    std::string(256, 'k')}) {
        EXPECT_EQ(Registry::CreateKey(kUser, path, 0, kKeyAllAccess, &key), platform::kErrorInvalidParameter);
        EXPECT_EQ(Registry::OpenKey(kUser, path, kKeyAllAccess, &key), platform::kErrorInvalidParameter);
    }
    // A null out pointer is refused too.
    EXPECT_EQ(Registry::CreateKey(kUser, "Software", 0, kKeyAllAccess, nullptr), platform::kErrorInvalidParameter);
}

TEST(Registry, DeleteKeyOnlyWithoutSubkeys) {
    testsupport::ScopedStateDirs dirs;
    auto child = Create("Software\\Parent\\Child");
    // A key that still has subkeys cannot be deleted, and neither can the empty path.
    EXPECT_EQ(Registry::DeleteKey(kUser, "Software\\Parent"), platform::kErrorAccessDenied);
    EXPECT_EQ(Registry::DeleteKey(kUser, ""), platform::kErrorAccessDenied);
    EXPECT_EQ(Registry::DeleteKey(kUser, "software\\parent\\CHILD"), 0);
    EXPECT_EQ(OpenResult("Software\\Parent\\Child"), platform::kErrorFileNotFound);
    // A handle that is still open on a deleted key fails its writes with kErrorKeyDeleted.
    EXPECT_EQ(child->SetDword("x", 1), platform::kErrorKeyDeleted);
    EXPECT_EQ(Registry::DeleteKey(kUser, "Software\\Parent"), 0);
    // Deleting a key leaves its parents in place.
    EXPECT_EQ(OpenResult("Software"), 0);
}

TEST(Registry, AccessIsCheckedAndBothViewsShareOneStore) {
    testsupport::ScopedStateDirs dirs;
    Create("Software\\Views")->SetDword("v", 5);
    // Access is checked per handle: with read access, writes and deletes are refused while queries
    // work.
    auto reader = Open("Software\\Views", platform::kKeyRead | platform::kKeyWow64_64Key);
    EXPECT_EQ(reader->SetDword("v", 6), platform::kErrorAccessDenied);
    EXPECT_EQ(reader->DeleteValue("v"), platform::kErrorAccessDenied);
    uint32_t value = 0;
    EXPECT_EQ(reader->QueryDword("v", &value), 0);
    EXPECT_EQ(value, 5u);

    // A write-only handle cannot query. Its change, made through the other view flag, is read by
    // the first handle, so both views reach the same store.
    auto writer = Open("Software\\Views", platform::kKeyWrite | platform::kKeyWow64_32Key);
    EXPECT_EQ(writer->SetDword("v", 6), 0);
    EXPECT_EQ(writer->QueryDword("v", &value), platform::kErrorAccessDenied);
    EXPECT_EQ(reader->QueryDword("v", &value), 0);
    EXPECT_EQ(value, 6u);
}

TEST(Registry, HivesAreSeparate) {
    testsupport::ScopedStateDirs dirs;
    Create("Software\\OnlyUser");
    std::unique_ptr<RegKey> key;
    EXPECT_EQ(Registry::OpenKey(RegHive::LocalMachine, "Software\\OnlyUser", kKeyAllAccess, &key),
              platform::kErrorFileNotFound);
}

TEST(Registry, ADamagedStoreReadsAsEmptyAndIsKeptAside) {
    // Each entry is a store that must not load: garbage bytes, an empty file, no end line, an odd
    // number of hex digits, a value before any key, an empty key name, a type number too large to
    // hold, a malformed key name, another version number, and a key after the end.
    const std::string damaged[] = {
        std::string("\x00\xff garbage \x01", 13),
        "",
        "TALV-REGISTRY 1\n",                                        // cut short: no end
        "TALV-REGISTRY 1\nkey Software\nvalue 4 v 0100000\nend\n",  // odd hex
        "TALV-REGISTRY 1\nvalue 4 v 01000000\nend\n",               // value outside a key
        "TALV-REGISTRY 1\nkey Software\\\\X\nend\n",                // empty key name
        "TALV-REGISTRY 1\nkey Software\nvalue 99999999999 v 00\nend\n",
        "TALV-REGISTRY 1\nkey Soft%4\nend\n",
        "TALV-REGISTRY 2\nkey Software\nend\n",
        "TALV-REGISTRY 1\nkey Software\nend\nkey More\n",
    };
    for (const std::string& content : damaged) {
        SCOPED_TRACE(content);
        // Fresh folders for each content, so nothing carries over from one damaged store to the
        // next.
        testsupport::ScopedStateDirs dirs;
        ASSERT_TRUE(testsupport::WriteFile(PersistentFile(dirs), content));
        // The damaged store reads as empty, so even Software is not found.
        EXPECT_EQ(OpenResult("Software"), platform::kErrorFileNotFound);

        auto key = Create("Software\\Fresh");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->SetDword("v", 3), 0);
        uint32_t value = 0;
        EXPECT_EQ(Open("Software\\Fresh")->QueryDword("v", &value), 0);
        EXPECT_EQ(value, 3u);
        // A new store has been written, and the damaged bytes are kept unchanged beside it.
        EXPECT_EQ(testsupport::ReadFile(PersistentFile(dirs) + ".damaged"), content);
    }
}

TEST(Registry, AStoreThatCannotBeWrittenReportsAnError) {
    testsupport::ScopedStateDirs dirs;
    auto key = Create("Software\\Kept");
    key->SetDword("v", 1);
    std::filesystem::remove_all(dirs.Runtime());
    // A plain file now sits at the registry path in the runtime folder.
    ASSERT_TRUE(testsupport::WriteFile(dirs.Runtime() + "/registry", "a file where the folder belongs"));

    std::unique_ptr<RegKey> other;
    // Creating and writing then both fail with 3, and no key is handed out.
    EXPECT_EQ(Registry::CreateKey(kUser, "Software\\New", 0, kKeyAllAccess, &other), 3);
    EXPECT_FALSE(other);
    EXPECT_EQ(key->SetDword("v", 2), 3);
    uint32_t value = 0;
    // Reading keeps the value that was already loaded, 1.
    EXPECT_EQ(key->QueryDword("v", &value), 0);  // reading still works
    EXPECT_EQ(value, 1u);
}

TEST(Registry, ConcurrentProcessesNeverLoseEachOthersWrites) {
    testsupport::ScopedStateDirs dirs;
    Create("Software\\Shared");
    // Each child writes its own value names, p<process>_<index>, so a lost write shows up as a
    // missing name rather than an overwritten value.
    constexpr int kProcesses = 4, kWrites = 25;
    std::vector<std::unique_ptr<ForkedChild>> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child opens the key again before every write; 1 marks a failed open and 2 a failed
        // write, and Join must give 0 for each child.
        children.push_back(std::make_unique<ForkedChild>([p](int) -> int {
            for (int i = 0; i < kWrites; ++i) {
                std::unique_ptr<RegKey> key;
                if (Registry::OpenKey(kUser, "Software\\Shared", kKeyAllAccess, &key) != 0) return 1;
                if (key->SetDword("p" + std::to_string(p) + "_" + std::to_string(i), static_cast<uint32_t>(i)) != 0)
                    return 2;
            }
            return 0;
        }));
    }
    for (auto& child : children) EXPECT_EQ(child->Join(), 0);

    // Opened only after every child has been joined, so all 4 × 25 = 100 values must be present
    // with their index as value.
    auto key = Open("Software\\Shared");
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kWrites; ++i) {
            uint32_t value = 999;
            EXPECT_EQ(key->QueryDword("p" + std::to_string(p) + "_" + std::to_string(i), &value), 0) << p << " " << i;
            EXPECT_EQ(value, static_cast<uint32_t>(i));
        }
    }
}
