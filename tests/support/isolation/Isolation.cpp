// Compiled into every test and benchmark program: before any test runs, the layer's state,
// runtime, object, machine-state and autostart folders point into a fresh folder of this
// process and the machine is one that does not exist, so no test touches the
// user's real folders or the real hardware. Removed at exit by the
// process that made it (forked children inherit it and leave it alone).
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Isolation {
    Isolation() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvtest-env-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        owner = getpid();
        const std::pair<const char*, const char*> folders[] = {
            {"TALV_STATE_DIR", "state"},
            {"TALV_RUNTIME_DIR", "runtime"},
            {"TALV_OBJECT_DIR", "objects"},
            {"TALV_MACHINE_STATE_DIR", "machine"},
            {"TALV_AUTOSTART_DIR", "autostart"},
        };
        for (const auto& [name, folder] : folders) setenv(name, (root + "/" + folder).c_str(), 0);
        // A test that forgets to install a machine must reach none, never the real hardware.
        setenv("TALV_MACHINE", ("sim:" + root + "/no-machine").c_str(), 0);
    }
    ~Isolation() {
        if (getpid() != owner) return;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
    pid_t owner;
};

Isolation isolation;

}  // namespace
