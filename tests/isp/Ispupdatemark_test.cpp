// The mark of a firmware update under way, tried as root and as a second,
// ordinary user of the same machine: one place for the whole machine, made,
// read and cleared in place by root alone, and nothing else at its name or in
// its folder's place ever used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "isp/Updatemark.h"
#include "platform/Machinefolder.h"
#include "support/Otheruser.h"
#include "support/Planted.h"
#include "support/Testsupport.h"

namespace {

constexpr const char* kName = "TalvISP-update-2-0011223344556677.pending";

// The real host's folder (/var/lib/talv) under a folder of the test's own,
// which every user may pass through; /var/lib as a host has it.
class HostState {
public:
    HostState() : state_("TALV_MACHINE_STATE_DIR", std::nullopt) {
        chmod(root_.Path().c_str(), 0755);
        for (const char* folder : {"var", "var/lib"}) {
            mkdir((root_ / folder).c_str(), 0755);
            chmod((root_ / folder).c_str(), 0755);
        }
        platform::SetMachineRootOverride(root_.Path());
    }
    ~HostState() { platform::SetMachineRootOverride(""); }
    std::string Parent() const { return root_ / "var/lib"; }
    std::string Folder() const { return root_ / "var/lib/talv"; }
    std::string Mark() const { return Folder() + "/" + kName; }

private:
    testsupport::TempDir root_;
    testsupport::ScopedEnv state_;
};

// The simulated machine's folder at "talv" in a folder of the test's user
// with `mode`.
class GivenState {
public:
    explicit GivenState(mode_t mode = 0755) : state_("TALV_MACHINE_STATE_DIR", dir_ / "talv") {
        chmod(dir_.Path().c_str(), mode);
    }
    std::string Parent() const { return dir_.Path(); }
    std::string Folder() const { return dir_ / "talv"; }
    std::string Mark() const { return Folder() + "/" + kName; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedEnv state_;
};

// The mark's place this test process may make and change: root's host
// folder for root, else the simulated machine's folder of the test's user.
class OwnPlace {
public:
    OwnPlace() {
        if (geteuid() == 0)
            host_.emplace();
        else
            given_.emplace();
    }
    std::string Folder() const { return host_ ? host_->Folder() : given_->Folder(); }
    std::string Mark() const { return host_ ? host_->Mark() : given_->Mark(); }

private:
    std::optional<HostState> host_;
    std::optional<GivenState> given_;
};

mode_t ModeOf(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

}  // namespace

// Root makes the machine's folder (root's, 0755) and the mark in it (0644),
// whatever root's umask; every user's run reads the same mark, so one left by
// a run of anyone is seen by the next, and only root clears it. No other user
// can make the folder first.
TEST(UpdateMark, OnePlaceForTheMachineThatOnlyRootChanges) {
    if (!testsupport::CanActAsOtherUser()) {
        HostState host;
        TUpdateMark mark(kName);
        EXPECT_EQ(mark.Path(), host.Mark());
        // Here /var/lib is this user's, which a host's never is.
        EXPECT_EQ(mark.Read(), TUpdateMark::State::Unusable);
        EXPECT_EQ(mark.Problem(), host.Parent() + " belongs to another user (uid " + std::to_string(geteuid()) +
                                      "), so " + host.Folder() + " is not kept there: make it root's (sudo chown root: " +
                                      host.Parent() + ")");
        EXPECT_FALSE(mark.Make());
        EXPECT_EQ(mark.Problem(), host.Folder() + " belongs to root: run this program as root (sudo)");
        EXPECT_EQ(ModeOf(host.Folder()), 0u);
        GTEST_SKIP() << "an ordinary user may not make it; root's run: " << testsupport::kCannotActAsOtherUser;
    }
    for (const mode_t mask : {022, 077}) {
        SCOPED_TRACE(mask);
        testsupport::ScopedUmask scoped(mask);
        HostState host;
        EXPECT_EQ(testsupport::AsOtherUser([&] { return mkdir(host.Folder().c_str(), 01777) == 0 ? 1 : 0; }), 0);
        TUpdateMark mark(kName);
        EXPECT_EQ(mark.Path(), host.Mark());
        EXPECT_EQ(mark.Read(), TUpdateMark::State::Absent);
        ASSERT_TRUE(mark.Make()) << mark.Problem();
        EXPECT_EQ(ModeOf(host.Folder()) & 07777, 0755u);
        EXPECT_EQ(ModeOf(host.Mark()), S_IFREG | 0644u);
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
        EXPECT_EQ(testsupport::AsOtherUser(
                      [&] { return TUpdateMark(kName).Read() == TUpdateMark::State::Absent ? 0 : 1; }),
                  0);
    }
}

// A folder whose parent another user may write (or owns) is refused for
// reading, making and clearing, whatever is in it, saying which parent, why
// and where the folder may be kept.
TEST(UpdateMark, AFolderInAParentOthersMayWriteIsNeverUsed) {
    struct Case {
        const char* what;
        mode_t mode;             // the parent's
        bool theirs;             // the parent is another user's
        bool theirFolderAndMark; // another user made the folder and a mark in it first
    } cases[] = {
        {"sticky and open to everyone", 01777, false, false},
        {"sticky, another user's folder and mark in it", 01777, false, true},
        {"writable by the group", 0775, false, false},
        {"another user's", 0755, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.theirs || c.theirFolderAndMark) && !testsupport::CanActAsOtherUser()) {
            testsupport::SkipPart(c.what, testsupport::kCannotActAsOtherUser);
            continue;
        }
        GivenState state(c.mode);
        if (c.theirs) {
            ASSERT_EQ(chown(state.Parent().c_str(), testsupport::kOtherUser, testsupport::kOtherGroup), 0);
        }
        if (c.theirFolderAndMark) {
            ASSERT_EQ(testsupport::AsOtherUser([&] {
                          if (mkdir(state.Folder().c_str(), 0755) != 0) return 1;
                          return open(state.Mark().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) >= 0 ? 0 : 2;
                      }),
                      0);
        }
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        const std::string why =
            state.Parent() +
            (c.theirs ? " belongs to another user (uid 65534)"
                      : std::string(" is writable by other users (mode ") + mode + ")") +
            ", so " + state.Folder() + " is not kept there: set TALV_MACHINE_STATE_DIR to a folder in one only you can write";
        TUpdateMark mark(kName);
        EXPECT_EQ(mark.Read(), TUpdateMark::State::Unusable);
        EXPECT_EQ(mark.Problem(), why);
        EXPECT_FALSE(mark.Make());
        EXPECT_EQ(mark.Problem(), why);
        EXPECT_FALSE(mark.Clear());
        EXPECT_EQ(mark.Problem(), why);
        EXPECT_EQ(ModeOf(state.Folder()) != 0, c.theirFolderAndMark);
    }
}

// In the owner's folder only the owner could put anything: whatever is at the
// mark's name that is not a regular file of the owner's with one name is
// refused for reading and making, named with the command that removes it,
// and never written through; clearing removes the name alone, so a file it
// leads to keeps its content. Root is the owner of the host's folder; an
// ordinary user of a folder given to the simulated machine.
TEST(UpdateMark, AnythingButTheOwnersOwnFileAtItsNameIsRefused) {
    for (const testsupport::Planting& c : testsupport::PlantingsAtAName()) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            testsupport::SkipPart(c.what, "only root can give a file away");
            continue;
        }
        const OwnPlace place;
        const std::string folder = place.Folder();
        const std::string at = place.Mark();
        TUpdateMark mark(kName);
        ASSERT_TRUE(mark.Make()) << mark.Problem();
        ASSERT_TRUE(mark.Clear());
        const std::string elsewhere = folder + ".keep";
        ASSERT_TRUE(testsupport::MakeElsewhere(elsewhere));
        ASSERT_TRUE(c.plant(at, elsewhere));
        const std::string why = at + c.why + testsupport::RemoveRemedy(c, at);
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
            EXPECT_NE(mark.Problem().find(at + " cannot be removed"), std::string::npos) << mark.Problem();
        }
    }
}

namespace {

// What an earlier run left narrower than it must be (made under a umask of
// 077, or a folder without its owner's write).
struct Leftover {
    const char* what;
    mode_t folder;
    mode_t mark;  // 0: no mark
};

constexpr Leftover kLeftovers[] = {
    {"folder and mark made under umask 077", 0700, 0600},
    {"a folder without its owner's write", 0555, 0},
    {"a mark with execute bits", 0755, 0755},
};

// Leaves `c` at the place this process owns.
void LeaveBehind(const OwnPlace& place, const Leftover& c) {
    ASSERT_EQ(mkdir(place.Folder().c_str(), 0755), 0);
    if (c.mark != 0) {
        ASSERT_TRUE(testsupport::WriteFile(place.Mark(), "under way\n"));
        ASSERT_EQ(chmod(place.Mark().c_str(), c.mark), 0);
    }
    ASSERT_EQ(chmod(place.Folder().c_str(), c.folder), 0);
}

// The owner's next run sets it right, reading or making, and the mark stays.
void SetRightByTheOwner(const OwnPlace& place, const Leftover& c) {
    TUpdateMark mark(kName);
    if (c.mark != 0) {
        EXPECT_EQ(mark.Read(), TUpdateMark::State::Present) << mark.Problem();
    } else {
        ASSERT_TRUE(mark.Make()) << mark.Problem();
    }
    EXPECT_EQ(ModeOf(place.Folder()), S_IFDIR | 0755u);
    EXPECT_EQ(ModeOf(place.Mark()), S_IFREG | 0644u);
    EXPECT_EQ(testsupport::ReadFile(place.Mark()), "under way\n");
}

}  // namespace

TEST(UpdateMark, TheOwnersOwnLeftoversAreSetRight) {
    for (const Leftover& c : kLeftovers) {
        SCOPED_TRACE(c.what);
        const OwnPlace place;
        LeaveBehind(place, c);
        SetRightByTheOwner(place, c);
    }
}

// Until the owner's run sets it right, another user's run cannot read what is
// closed to it and is told that root's run sets it right; afterwards it reads
// the mark.
TEST(UpdateMark, AnotherUserReadsTheOwnersLeftoversOnceSetRight) {
    if (!testsupport::CanActAsOtherUser()) GTEST_SKIP() << testsupport::kCannotActAsOtherUser;
    for (const Leftover& c : kLeftovers) {
        SCOPED_TRACE(c.what);
        const OwnPlace place;
        LeaveBehind(place, c);
        if ((c.folder & 05) == 0) {
            const std::string why = place.Folder() + " cannot be read by other users (mode 0700)" +
                                    ": a run of this program as root (sudo) sets it right";
            EXPECT_EQ(testsupport::AsOtherUser([&] {
                          TUpdateMark theirs(kName);
                          if (theirs.Read() != TUpdateMark::State::Unusable) return 1;
                          return theirs.Problem() == why ? 0 : 2;
                      }),
                      0);
        }
        SetRightByTheOwner(place, c);
        EXPECT_EQ(testsupport::AsOtherUser(
                      [&] { return TUpdateMark(kName).Read() == TUpdateMark::State::Present ? 0 : 1; }),
                  0);
    }
}
