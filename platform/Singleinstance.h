#pragma once
// One running instance of a program per user. The instance holds an flock on
// RuntimeDir()/instances/<name>.lock (released when it dies) and listens on a
// Unix socket beside it, <name>.sock; a later start of the same program file
// reaches it there with a message. The runtime folder is the user's own (mode
// 0700), and both ends also check the other's credentials, so a process of
// another user can neither send nor receive messages.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The user at the other end of a connected Unix socket; false when unknown.
// Tests install another answer to play a process of another user.
using PeerUidSource = bool (*)(int fd, uid_t* uid);
bool SocketPeerUid(int fd, uid_t* uid);
// nullptr restores SocketPeerUid.
void SetPeerUidSource(PeerUidSource source);

// The lock file and the socket of `programName` (a file name, any characters).
std::string InstanceLockPath(std::string_view programName);
std::string InstanceSocketPath(std::string_view programName);

class InstanceLock {
public:
    // Takes the instance lock and starts listening. Null when another process
    // holds the lock (`*otherRuns` true) or the lock cannot be made (false).
    // A socket path too long for the system leaves the instance without one:
    // it runs, and later starts cannot reach it.
    static std::unique_ptr<InstanceLock> Acquire(std::string_view programName, bool* otherRuns = nullptr);
    // True when some process holds the lock of `programName`; creates nothing.
    static bool IsHeld(std::string_view programName);

    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The listening socket (non-blocking), for a read notifier; -1 without one.
    int ListenFd() const { return listen_; }
    // Accepts every waiting connection and returns the messages of those of
    // this user, in arrival order; the others are closed unread. Never blocks
    // longer than a sender needs to write its four bytes.
    std::vector<uint32_t> TakeMessages();

private:
    InstanceLock(int lockFd, int listenFd, std::string socketPath);
    int lock_;
    int listen_;
    std::string socketPath_;
};

// Sends `message` to the running instance of `programName`. False, nothing
// sent, when none listens or its socket belongs to another user.
bool PostInstanceMessage(std::string_view programName, uint32_t message);

}  // namespace platform
