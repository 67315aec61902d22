#include "sim/vendorlibs/Vendorstate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Set per library by the build.
#ifndef TALV_VENDOR_FILE
#error "TALV_VENDOR_FILE names the library"
#endif

namespace sim {

namespace {

// Past 4096 calls the oldest entry is dropped, so a long run keeps only the latest calls.
constexpr size_t kJournalLimit = 4096;
// LedCtrl.dll has at most 64 GPUs, whatever GetGpuCount answers.
constexpr int kMaxGpus = 64;

// Parses a whole word with strtoll in base 0, which reads decimal, 0x hexadecimal and a leading 0
// as octal. Overflow sets errno, and a trailing character leaves end short; both give false, e.g.
// "0x1g" stops at g.
bool Number(const std::string& text, int64_t* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *value = v;
    return true;
}

}  // namespace

// A function-local static built on first use; that first use is also when the TALV_SIM_VENDOR file
// is read.
VendorState& VendorState::Instance() {
    // Lives as long as the library stays loaded.
    static VendorState state;
    return state;
}

// Phison answers no drive (-1) and firmware 1, LedCtrl no GPUs and 1 for every Initialize, and any
// other library result 1 with no modules.
VendorState::Answers VendorState::Defaults() {
    const std::string name = TALV_VENDOR_FILE;
    if (name == "Phison.dll") return {{"scan_driver", -1}, {"fw", 1}};
    if (name == "LedCtrl.dll") return {{"GetGpuCount", 0}, {"Initialize", 1}};
    return {{"InitializeSMB", 1}, {"CheckSPD", 0}};
}

VendorState::VendorState() : answers_(Defaults()) {
    const char* path = std::getenv(kVendorDescriptionVariable);
    // An unset or empty variable leaves only the defaults.
    if (path == nullptr || *path == '\0') return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // When the file cannot be read, Load is never called, so error stays empty and the message
    // says unreadable.
    if (!in || !Load(text.str(), &error))
        std::fprintf(stderr, "simulated %s: %s: %s\n", TALV_VENDOR_FILE, path, error.empty() ? "unreadable" : error.c_str());
}

bool VendorState::Load(const std::string& description, std::string* error) {
    // Everything is built into a local map and committed only at the end, so a bad line leaves
    // answers, devices and journal as they were.
    Answers answers = Defaults();
    std::istringstream in(description);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string file, word;
        // Blank lines, comment-only lines and lines for other libraries are skipped; the first
        // word must equal this library's name exactly.
        if (!(words >> file) || file != TALV_VENDOR_FILE) continue;
        while (words >> word) {
            size_t equals = word.find('=');
            int64_t value = 0;
            std::string entry = word.substr(0, equals);
            // Every library accepts all the known names, so an MsIo32.dll line may set fw without
            // error; any name starting with "Initialize." counts as a per-GPU answer.
            bool known = entry == "InitializeSMB" || entry == "CheckSPD" || entry == "scan_driver" || entry == "fw" ||
                         entry == "GetGpuCount" || entry == "Initialize" || entry.rfind("Initialize.", 0) == 0;
            if (equals == std::string::npos || !known || !Number(word.substr(equals + 1), &value)) {
                if (error) *error = "line " + std::to_string(number) + ": bad answer \"" + word + "\"";
                return false;
            }
            answers[entry] = value;
        }
    }
    // A successful load also forgets every device, the journal and the open flag.
    std::lock_guard<std::mutex> guard(lock_);
    answers_ = std::move(answers);
    devices_.clear();
    journal_.clear();
    open_ = false;
    return true;
}

std::string VendorState::Name() const { return TALV_VENDOR_FILE; }

std::vector<VendorCall> VendorState::Journal() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {journal_.begin(), journal_.end()};
}

void VendorState::ClearJournal() {
    std::lock_guard<std::mutex> guard(lock_);
    journal_.clear();
}

std::map<int, VendorDevice> VendorState::Devices() const {
    std::lock_guard<std::mutex> guard(lock_);
    return devices_;
}

bool VendorState::Open() const {
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

int64_t VendorState::Answer(const std::string& entry) const {
#ifdef TALV_VENDOR_NO_HARDWARE
    // A machine without the maker's hardware, whatever it was told.
    if (entry == "CheckSPD" || entry == "GetGpuCount") return 0;
    if (entry == "scan_driver") return -1;
#endif
    std::lock_guard<std::mutex> guard(lock_);
    auto found = answers_.find(entry);
    if (found != answers_.end()) return found->second;
    // Initialize.N without its own entry falls back to Initialize, then to 0; with Initialize=1
    // and Initialize.2=0, GPU 2 answers 0 and GPU 3 answers 1.
    if (entry.rfind("Initialize.", 0) == 0) return answers_.count("Initialize") ? answers_.at("Initialize") : 0;
    return 0;
}

void VendorState::Record(const char* entry, std::vector<int64_t> args) {
    std::lock_guard<std::mutex> guard(lock_);
    journal_.push_back({entry, std::move(args)});
    if (journal_.size() > kJournalLimit) journal_.pop_front();
}

bool VendorState::HasDevice(int index) const {
    // Libraries other than LedCtrl.dll have only device 0; for LedCtrl the index must be below
    // both GetGpuCount and 64, so a count of 2 allows indices 0 and 1.
    if (std::string(TALV_VENDOR_FILE) != "LedCtrl.dll") return index == 0;
    int64_t count = Answer("GetGpuCount");
    return index >= 0 && index < count && index < kMaxGpus;
}

void VendorState::Show(int index, const std::string& effect, uint32_t colour, std::vector<int64_t> values) {
    // HasDevice runs before lock_ is taken because it locks through Answer, and one thread cannot
    // lock a std::mutex twice.
    if (!HasDevice(index)) return;
    std::lock_guard<std::mutex> guard(lock_);
    // operator[] creates the device on its first Show, so Devices lists only indices that were
    // addressed.
    VendorDevice& device = devices_[index];
    device.effect = effect;
    device.colour = colour;
    device.values = std::move(values);
}

void VendorState::Modify(int index, const std::function<void(VendorDevice&)>& change) {
    if (!HasDevice(index)) return;
    std::lock_guard<std::mutex> guard(lock_);
    // The change runs with lock_ held, so it must not call back into this object.
    change(devices_[index]);
}

void VendorState::Save(int index) {
    if (!HasDevice(index)) return;
    std::lock_guard<std::mutex> guard(lock_);
    ++devices_[index].saves;
}

void VendorState::SetOpen(bool open) {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = open;
}

}  // namespace sim
