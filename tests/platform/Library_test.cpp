// Run-time library loading: paths, bare names through the search, entry lookups.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Library.h"
#include "support/Testsupport.h"

namespace {

// A library every Linux system has, and one of its functions.
constexpr const char* kSystemLibrary = "libm.so.6";
constexpr const char* kSystemFunction = "cos";

// Finds the file the loader chose for kSystemLibrary by asking dladdr which object holds cos, and
// gives an empty string if the load or the lookup fails.
std::string SystemLibraryPath() {
    platform::ModuleHandle module = platform::LoadLibrary(kSystemLibrary);
    Dl_info info{};
    auto entry = platform::GetProcAddress(module, kSystemFunction);
    std::string path = entry && dladdr(reinterpret_cast<void*>(entry), &info) ? info.dli_fname : "";
    platform::FreeLibrary(module);
    return path;
}

class LibrarySearch : public ::testing::Test {
protected:
    // Restores the default search after each test, so the folders set in one test do not reach the
    // next.
    ~LibrarySearch() override { platform::SetLibrarySearchPath(std::nullopt); }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(LibrarySearch, BareNameGoesThroughTheSystemSearch) {
    platform::ModuleHandle module = platform::LoadLibrary(kSystemLibrary);
    ASSERT_NE(module, nullptr);
    using Cosine = double (*)(double);
    auto cosine = reinterpret_cast<Cosine>(platform::GetProcAddress(module, kSystemFunction));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(platform::GetProcAddress(module, "no_such_entry_point"), nullptr);
    // A null entry name gives null, the same as an unknown name.
    EXPECT_EQ(platform::GetProcAddress(module, nullptr), nullptr);
    EXPECT_TRUE(platform::FreeLibrary(module));
}

TEST_F(LibrarySearch, InstalledFoldersReplaceTheSystemSearch) {
    std::string real = SystemLibraryPath();
    ASSERT_FALSE(real.empty());
    std::filesystem::create_directories(dir_ / "first");
    std::filesystem::create_directories(dir_ / "second");
    // Only the second folder holds the probe, as a link to the real library, so the search must go
    // on past the first folder.
    std::filesystem::create_symlink(real, dir_ / "second/libtalvprobe.so");

    platform::SetLibrarySearchPath(std::vector<std::string>{});
    EXPECT_EQ(platform::LoadLibrary(kSystemLibrary), nullptr) << "an empty search finds nothing";

    platform::SetLibrarySearchPath(std::vector<std::string>{dir_ / "first", dir_ / "second"});
    platform::ModuleHandle module = platform::LoadLibrary("libtalvprobe.so");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::GetProcAddress(module, kSystemFunction), nullptr);
    EXPECT_TRUE(platform::FreeLibrary(module));

    platform::SetLibrarySearchPath(std::nullopt);
    EXPECT_EQ(platform::LoadLibrary("libtalvprobe.so"), nullptr) << "not on the system's search path";
}

TEST_F(LibrarySearch, PathsAreLoadedFromThatPlaceOnly) {
    std::string real = SystemLibraryPath();
    ASSERT_FALSE(real.empty());
    std::filesystem::create_symlink(real, dir_ / "libtalvprobe.so");
    // The search path holds the real library's folder, yet a full path into dir_ must not be found
    // through it.
    platform::SetLibrarySearchPath(std::vector<std::string>{std::filesystem::path(real).parent_path()});

    platform::ModuleHandle module = platform::LoadLibrary((dir_ / "libtalvprobe.so").c_str());
    EXPECT_NE(module, nullptr);
    platform::FreeLibrary(module);
    EXPECT_EQ(platform::LoadLibrary((dir_ / "libm.so.6").c_str()), nullptr) << "a path is never searched for";
}

// Null or empty names and a null handle are refused by each call.
TEST(Library, RefusesEmptyRequests) {
    EXPECT_EQ(platform::LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(platform::LoadLibrary(""), nullptr);
    EXPECT_EQ(platform::GetProcAddress(nullptr, "cos"), nullptr);
    EXPECT_FALSE(platform::FreeLibrary(nullptr));
}
