/*
 * Maps the host's USB serial nodes in sysfs to COM names and back, using a fixed table in which
 * each node kind owns a block of COM numbers. Listing walks class/tty under the sys root, keeps
 * only nodes whose name parses and that have a device entry, and sorts them by COM number. Lookup
 * reverses the mapping, checks the same device entry, and returns the node under the dev root.
 */
#include "platform/Serialhost.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/Lasterror.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

struct NodeKind {
    const char* prefix;
    uint32_t firstCom;
    uint32_t count;
    const char* description;
};
constexpr NodeKind kKinds[] = {
    {"ttyUSB", 1, 512, "USB Serial Port"},
    {"ttyACM", 513, 512, "USB Serial Device"},
};

// Accepts one to six decimal digits with no leading zero: "07" and "" fail, "0" passes. from_chars
// must consume every character, and a value too large for uint32_t also fails.
bool Digits(std::string_view text, uint32_t* value) {
    if (text.empty() || text.size() > 6 || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "ttyUSB3" -> its kind and COM number.
const NodeKind* KindOfNode(const std::string& node, uint32_t* com) {
    for (const NodeKind& kind : kKinds) {
        std::string_view prefix(kind.prefix);
        uint32_t k;
        // Example: "ttyACM3" matches the second kind with k = 3, giving COM 513 + 3 = 516. k must
        // be below count, so "ttyUSB512" is rejected.
        if (node.starts_with(prefix) && Digits(std::string_view(node).substr(prefix.size()), &k) && k < kind.count) {
            *com = kind.firstCom + k;
            return &kind;
        }
    }
    return nullptr;
}

std::atomic<const HostSerialRoots*> installedRoots{nullptr};

}  // namespace

bool ListHostSerialPorts(const HostSerialRoots& roots, std::vector<SerialPortEntry>* ports) {
    const fs::path classDir = fs::path(roots.sys) / "class" / "tty";
    std::error_code ec;
    fs::directory_iterator it(classDir, ec);
    if (ec) {
        SetLastError(3);
        return false;
    }
    std::vector<std::pair<uint32_t, SerialPortEntry>> found;
    // increment(ec) sets ec instead of throwing. Any error, including one from the exists check
    // below, ends the loop and fails with 3.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string node = it->path().filename().string();
        uint32_t com = 0;
        const NodeKind* kind = KindOfNode(node, &com);
        // Only ports with hardware behind them (a driver may keep minors without one).
        if (!kind || !fs::exists(it->path() / "device", ec)) continue;
        const std::string name = "COM" + std::to_string(com);
        found.push_back({com, {std::string(kind->description) + " (" + name + ")", name}});
    }
    if (ec) {
        SetLastError(3);
        return false;
    }
    // Directory order is unspecified; sorting by COM number lists ttyUSB ports (COM1 to COM512)
    // before ttyACM ports.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ports->clear();
    for (auto& [com, entry] : found) ports->push_back(std::move(entry));
    SetLastError(0);
    return true;
}

std::string HostSerialNode(const HostSerialRoots& roots, const std::string& name) {
    uint32_t com = 0;
    if (name.starts_with("COM") && Digits(std::string_view(name).substr(3), &com)) {
        for (const NodeKind& kind : kKinds) {
            // Example: COM516 is out of the first kind's range (515 >= 512) and maps to ttyACM3 in
            // the second. COM0 fits neither range and ends in error 2.
            if (com < kind.firstCom || com - kind.firstCom >= kind.count) continue;
            const std::string node = kind.prefix + std::to_string(com - kind.firstCom);
            std::error_code ec;
            if (!fs::exists(fs::path(roots.sys) / "class" / "tty" / node / "device", ec)) break;
            return (fs::path(roots.dev) / node).string();
        }
    }
    SetLastError(2);
    return {};
}

void SetHostSerialRoots(const HostSerialRoots* roots) { installedRoots.store(roots); }

const HostSerialRoots& GetHostSerialRoots() {
    // Holds the defaults "/sys" and "/dev". An installed pointer is not owned, so it must stay
    // alive while it is set.
    static const HostSerialRoots real;
    const HostSerialRoots* roots = installedRoots.load();
    return roots ? *roots : real;
}

}  // namespace platform
