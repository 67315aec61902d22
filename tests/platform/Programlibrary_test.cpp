// Libraries loaded from the program folder only.
#include <gtest/gtest.h>

#include "platform/Lasterror.h"
#include "platform/Library.h"
#include "platform/Paths.h"
#include "support/Testsupport.h"

using namespace platform;

namespace {

// Points the module file name at the given path for one scope, so ProgramFolder and
// LoadProgramLibrary resolve against that path's folder. The destructor clears it with an empty
// string.
class ScopedProgram {
public:
    explicit ScopedProgram(const std::string& file) { SetModuleFileNameOverride(file); }
    ~ScopedProgram() { SetModuleFileNameOverride(""); }
};

}  // namespace

TEST(ProgramLibrary, FolderOfTheProgramFile) {
    ScopedProgram program("/opt/talv/bin/VantorixRGB");
    EXPECT_EQ(ProgramFolder(), "/opt/talv/bin");
}

TEST(ProgramLibrary, RefusesNamesThatLeaveTheFolder) {
    testsupport::TempDir dir;
    ScopedProgram program(dir / "VantorixRGB");
    // A parent step, an absolute path, a backslash or an empty name are each refused with 87; a
    // null name also fails.
    for (const char* name : {"../libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6", "sub\\x.dll", ""}) {
        SetLastError(0);
        EXPECT_EQ(LoadProgramLibrary(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), 87u) << name;
    }
    EXPECT_EQ(LoadProgramLibrary(nullptr), nullptr);
}

TEST(ProgramLibrary, NeverSearches) {
    testsupport::TempDir dir;
    ScopedProgram program(dir / "VantorixRGB");
    // A bare name the dynamic linker would find is not looked for elsewhere.
    SetLastError(0);
    // The library is absent from the program folder, so the result is not-found (2) although the
    // system linker could load it.
    EXPECT_EQ(LoadProgramLibrary("libc.so.6"), nullptr);
    EXPECT_EQ(GetLastError(), 2u);
}

TEST(ProgramLibrary, FileThatIsNoLibrary) {
    testsupport::TempDir dir;
    // A file that exists but is not an ELF object fails with 193, a code apart from the
    // missing-file case.
    ASSERT_TRUE(testsupport::WriteFile(dir / "Fake.dll", "MZ not an ELF object"));
    ScopedProgram program(dir / "VantorixRGB");
    SetLastError(0);
    EXPECT_EQ(LoadProgramLibrary("Fake.dll"), nullptr);
    EXPECT_EQ(GetLastError(), 193u);
}
