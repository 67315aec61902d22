// The mark of a firmware update under way, tried as root and as a second,
// ordinary user of the same machine: one place for the whole machine, made,
// read and cleared in place by root alone, and nothing else at its name or in
// its folder's place ever used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "isp/Updatemark.h"
#include "platform/Machinefolder.h"
#include "support/Otheruser.h"
#include "support/Planted.h"
#include "support/Testsupport.h"

namespace {

constexpr const char* kName = "TalvISP-update-2-0011223344556677.pending";
constexpr const char* kRemedy = ": remove it, and the program makes it again as it must be";

// The real host's folder (/var/lib/talv) under a folder of the test's own,
// which every user may pass through.
class HostState {
public:
    HostState() : state_("TALV_MACHINE_STATE_DIR", std::nullopt) {
        chmod(root_.Path().c_str(), 0755);
        platform::SetMachineRootOverride(root_.Path());
    }
    ~HostState() { platform::SetMachineRootOverride(""); }
    std::string Folder() const { return root_ / "var/lib/talv"; }
    std::string Mark() const { return Folder() + "/" + kName; }

private:
    testsupport::TempDir root_;
    testsupport::ScopedEnv state_;
};

// The simulated machine's folder at "talv" in a folder every user may write
// (sticky, as /var/tmp is), so another user can come first.
class SharedParent {
public:
    SharedParent() : state_("TALV_MACHINE_STATE_DIR", dir_ / "talv") { chmod(dir_.Path().c_str(), 01777); }
    std::string Folder() const { return dir_ / "talv"; }
    std::string Mark() const { return Folder() + "/" + kName; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedEnv state_;
};

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// Root makes the machine's folder (root's, 0755) and the mark in it; every
// user's run reads the same mark, so one left by a run of anyone is seen by
// the next, and only root clears it.
TEST(UpdateMark, OnePlaceForTheMachineThatOnlyRootChanges) {
    if (!testsupport::CanActAsOtherUser()) GTEST_SKIP() << testsupport::kCannotActAsOtherUser;
    HostState host;
    TUpdateMark mark(kName);
    EXPECT_EQ(mark.Path(), host.Mark());
    EXPECT_EQ(mark.Read(), TUpdateMark::State::Absent);
    ASSERT_TRUE(mark.Make()) << mark.Problem();
    EXPECT_EQ(ModeOf(host.Folder()) & 07777, 0755u);
    EXPECT_TRUE(S_ISREG(ModeOf(host.Mark())));
    EXPECT_EQ(mark.Read(), TUpdateMark::State::Present);

    const std::string noRights = host.Folder() + " belongs to root: run this program as root (sudo)";
    EXPECT_EQ(testsupport::AsOtherUser([&] {
                  TUpdateMark theirs(kName);
                  if (theirs.Read() != TUpdateMark::State::Present) return 1;  // they see root's mark
                  if (theirs.Clear() || theirs.Problem() != noRights) return 2;
                  if (theirs.Make() || theirs.Problem() != noRights) return 3;
                  // Nor can they put anything at its name or beside it.
                  const std::string other = host.Folder() + "/TalvISP-update-1-X.pending";
                  if (open(other.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) >= 0) return 4;
                  if (symlink("/etc/passwd", other.c_str()) == 0 || mkfifo(other.c_str(), 0644) == 0) return 5;
                  if (unlink(host.Mark().c_str()) == 0 || truncate(host.Mark().c_str(), 0) == 0) return 6;
                  return 0;
              }),
              0);
    EXPECT_EQ(mark.Read(), TUpdateMark::State::Present);
    EXPECT_EQ(testsupport::ReadFile(host.Mark()), "under way\n");
    ASSERT_TRUE(mark.Clear()) << mark.Problem();
    EXPECT_EQ(mark.Read(), TUpdateMark::State::Absent);
    EXPECT_TRUE(mark.Clear());  // nothing left to clear
    EXPECT_EQ(testsupport::AsOtherUser([&] { return TUpdateMark(kName).Read() == TUpdateMark::State::Absent ? 0 : 1; }),
              0);
}

// A folder another user made first, whatever its mode and whatever they put
// in it, is refused for reading, making and clearing, saying which and why.
TEST(UpdateMark, AFolderAnotherUserMadeFirstIsRefused) {
    if (!testsupport::CanActAsOtherUser()) GTEST_SKIP() << testsupport::kCannotActAsOtherUser;
    for (const mode_t mode : {0755, 0777, 01777}) {
        SCOPED_TRACE(mode);
        SharedParent shared;
        for (const bool planted : {false, true}) {
            SCOPED_TRACE(planted ? "with a mark of theirs" : "empty");
            if (planted) {
                ASSERT_EQ(testsupport::AsOtherUser([&] {
                              const int fd = open(shared.Mark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                              return fd >= 0 ? 0 : 1;
                          }),
                          0);
            } else {
                ASSERT_EQ(testsupport::AsOtherUser([&] {
                              return mkdir(shared.Folder().c_str(), mode) == 0 && chmod(shared.Folder().c_str(), mode) == 0
                                         ? 0
                                         : 1;
                          }),
                          0);
            }
            const std::string why = shared.Folder() + " belongs to another user (uid 65534)" + kRemedy;
            TUpdateMark mark(kName);
            EXPECT_EQ(mark.Read(), TUpdateMark::State::Unusable);
            EXPECT_EQ(mark.Problem(), why);
            EXPECT_FALSE(mark.Make());
            EXPECT_EQ(mark.Problem(), why);
            EXPECT_FALSE(mark.Clear());
            EXPECT_EQ(mark.Problem(), why);
        }
    }
}

// In root's folder only root could put anything: whatever is at the mark's
// name that is not a regular file of root's with one name is refused for
// reading and making, named, and never written through; clearing removes the
// name alone, so a file it leads to keeps its content.
TEST(UpdateMark, AnythingButRootsOwnFileAtItsNameIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root has the machine's folder made";
    for (const testsupport::Planting& c : testsupport::PlantingsAtAName()) {
        SCOPED_TRACE(c.what);
        HostState host;
        TUpdateMark mark(kName);
        ASSERT_TRUE(mark.Make());
        ASSERT_TRUE(mark.Clear());
        const std::string elsewhere = host.Folder() + ".keep";
        ASSERT_TRUE(testsupport::MakeElsewhere(elsewhere));
        ASSERT_TRUE(c.plant(host.Mark(), elsewhere));
        const std::string why = host.Mark() + c.why + kRemedy;
        EXPECT_EQ(mark.Read(), TUpdateMark::State::Unusable);
        EXPECT_EQ(mark.Problem(), why);
        EXPECT_FALSE(mark.Make());
        EXPECT_EQ(mark.Problem(), why);
        EXPECT_TRUE(testsupport::ElsewhereUntouched(elsewhere));
        if (std::string(c.what) != "a folder") {
            EXPECT_TRUE(mark.Clear()) << mark.Problem();
            EXPECT_EQ(mark.Read(), TUpdateMark::State::Absent);
            EXPECT_TRUE(testsupport::ElsewhereUntouched(elsewhere));
        } else {
            EXPECT_FALSE(mark.Clear());
            EXPECT_NE(mark.Problem().find(host.Mark() + " cannot be removed"), std::string::npos) << mark.Problem();
        }
    }
}
