/*
 * Keeps a single instance of a program per user and lets later launches hand it 32-bit messages.
 * Acquire makes the instance folder, takes an exclusive non-blocking flock on the program's .lock
 * file, then listens on a Unix socket beside it. The InstanceLock holds both until destroyed, and
 * then removes the socket file. Another launch finds the lock busy and calls PostInstanceMessage,
 * which connects, checks the peer's uid and sends four little-endian bytes. The holder collects
 * them with TakeMessages, which drains waiting connections without blocking; SetPeerUidSource can
 * replace the uid lookup.
 */
#include "platform/Singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/Namedobjects.h"
#include "platform/Paths.h"
#include "platform/Uniquefd.h"

namespace platform {
namespace {

// This is atomic so the source can be swapped while other threads check peers; null means
// SocketPeerUid.
std::atomic<PeerUidSource> g_peerUid{nullptr};

// A sender gets this long to write its message after connecting.
constexpr int kReadWaitMs = 500;

bool PeerIsUs(int fd) {
    PeerUidSource source = g_peerUid.load();
    uid_t uid = 0;
    // A failed uid lookup counts as not us.
    if (!(source != nullptr ? source : SocketPeerUid)(fd, &uid)) return false;
    return uid == geteuid();
}

std::string InstanceDir() { return UnderRuntimeDir("instances"); }

// A file of the instance folder; empty without one.
std::string InstanceFile(std::string_view programName, const char* suffix) {
    const std::string dir = InstanceDir();
    // An empty folder stays an empty path rather than becoming "/name" at the root.
    return dir.empty() ? dir : dir + "/" + ObjectFileName(programName) + suffix;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path needs room for its terminating NUL, so a longer one is refused rather than cut.
    if (path.size() >= sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Listen(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) return -1;
    // Non-blocking, so TakeMessages' accept4 returns EAGAIN when no sender waits instead of
    // stalling.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Only the lock holder gets here, so a socket file left by a dead instance is stale.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // Mode 0600 leaves connecting to the owner. On failure the socket file is removed again.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadMessage(int fd, uint32_t* message) {
    uint8_t bytes[4];
    size_t got = 0;
    while (got < sizeof bytes) {
        pollfd p{fd, POLLIN, 0};
        // Each wait lasts up to kReadWaitMs; a timeout or poll error drops the sender.
        int ready = ::poll(&p, 1, kReadWaitMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // The accepted socket itself blocks, so MSG_DONTWAIT keeps this read from waiting.
        ssize_t n = ::recv(fd, bytes + got, sizeof bytes - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    *message = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

}  // namespace

bool SocketPeerUid(int fd, uid_t* uid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED gives the credentials the peer had when it connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    *uid = credentials.uid;
    return true;
}

void SetPeerUidSource(PeerUidSource source) { g_peerUid.store(source); }

std::string InstanceLockPath(std::string_view programName) { return InstanceFile(programName, ".lock"); }

std::string InstanceSocketPath(std::string_view programName) { return InstanceFile(programName, ".sock"); }

InstanceLock::InstanceLock(int lockFd, int listenFd, std::string socketPath)
    : lock_(lockFd), listen_(listenFd), socketPath_(std::move(socketPath)) {}

InstanceLock::~InstanceLock() {
    // listen_ is -1 when Listen failed; then no socket file of ours exists to remove.
    if (listen_ >= 0) {
        ::unlink(socketPath_.c_str());
        ::close(listen_);
    }
    ::close(lock_);
}

std::unique_ptr<InstanceLock> InstanceLock::Acquire(std::string_view programName, bool* otherRuns) {
    // This is set to false first, so every early return leaves it meaningful.
    if (otherRuns != nullptr) *otherRuns = false;
    // No folder of our own to lock in (the log says why): no lock, and no other instance seen.
    if (!MakeDirs(InstanceDir(), 0700)) return nullptr;
    // O_NOFOLLOW refuses a symbolic link at the lock path.
    int lockFd = ::open(InstanceLockPath(programName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return nullptr;
    // The flock lasts while lockFd is open and goes with the process, so a leftover lock file from
    // a dead instance does not block.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK means another holder; other errors leave otherRuns false.
        if (otherRuns != nullptr) *otherRuns = errno == EWOULDBLOCK;
        ::close(lockFd);
        return nullptr;
    }
    std::string socketPath = InstanceSocketPath(programName);
    // A failed Listen still yields a lock, with listen_ -1, so TakeMessages returns nothing.
    int listenFd = Listen(socketPath);
    return std::unique_ptr<InstanceLock>(new InstanceLock(lockFd, listenFd, socketPath));
}

bool InstanceLock::IsHeld(std::string_view programName) {
    UniqueFd fd(::open(InstanceLockPath(programName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    // A shared lock taken here means no instance holds the exclusive one; it is dropped when fd
    // closes.
    if (::flock(fd.Get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

std::vector<uint32_t> InstanceLock::TakeMessages() {
    std::vector<uint32_t> messages;
    if (listen_ < 0) return messages;
    for (;;) {
        // The loop ends at EAGAIN once no connection waits.
        UniqueFd peer(::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer) {
            if (errno == EINTR) continue;
            break;
        }
        uint32_t message = 0;
        // Senders of another uid, or ones that do not send four bytes in time, are dropped
        // silently.
        if (PeerIsUs(peer.Get()) && ReadMessage(peer.Get(), &message)) messages.push_back(message);
    }
    return messages;
}

bool PostInstanceMessage(std::string_view programName, uint32_t message) {
    sockaddr_un address;
    if (!FillAddress(InstanceSocketPath(programName), &address)) return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    // With no listener (no instance, or its Listen failed) connect fails and so does the post.
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    // A socket in our folder that another user serves is not our instance.
    if (!PeerIsUs(fd.Get())) return false;
    const uint8_t bytes[4] = {uint8_t(message), uint8_t(message >> 8), uint8_t(message >> 16),
                              uint8_t(message >> 24)};
    size_t sent = 0;
    while (sent < sizeof bytes) {
        ssize_t n = ::send(fd.Get(), bytes + sent, sizeof bytes - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
