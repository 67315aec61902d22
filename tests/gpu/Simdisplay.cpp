#include "Simdisplay.h"

#include <filesystem>
#include <mutex>

#include "platform/Hardware.h"
#include "sim/Pcifunction.h"
#include "platform/Library.h"
#include "platform/Paths.h"

namespace gputest {

std::string LibraryBuild(const std::string& variant) {
    // An empty variant selects the full build next to the program, any other name selects a folder
    // of that name under the variants directory.
    if (variant.empty()) return std::string(TALV_PROGRAM_DIR) + "/atiadlxx.dll";
    return std::string(TALV_DISPLAYLIB_VARIANTS) + "/" + variant + "/atiadlxx.dll";
}

void SimDisplay::Place(const std::string& variant, const std::string& folder, const std::string& fileName) {
    std::filesystem::create_directories(folder);
    // Overwriting lets a test place a build over a file already placed.
    std::filesystem::copy_file(LibraryBuild(variant), folder + "/" + fileName,
                               std::filesystem::copy_options::overwrite_existing);
}

SimDisplay::SimDisplay(const std::string& variant, const std::string& fileName) {
    // The process logger is created once with its first caller's flag: the
    // capture comes first so that it is the enabled one, whichever test runs first.
    testsupport::LogCapture();
    // Tracing must be on before any access so that PciReads can count reads made from construction
    // on.
    machine_.SetTracing(true);
    platform::SetHardware(&machine_);
    programDir_ = dir_ / "bin";
    std::filesystem::create_directories(programDir_);
    // Code that locates itself through its module path then resolves to programDir_.
    platform::SetModuleFileNameOverride(programDir_ + "/TalvISP");
    // An empty list rather than std::nullopt, which the destructor puts back.
    platform::SetLibrarySearchPath(std::vector<std::string>{});
    if (!fileName.empty()) {
        Place(variant, programDir_, fileName);
        library_ = std::make_unique<sim::DisplayLibrary>(programDir_ + "/" + fileName);
    } else {
        // Nothing in the program folder; the control still reaches a full library elsewhere.
        library_ = std::make_unique<sim::DisplayLibrary>(LibraryBuild(""));
    }
    // A failed load fails the test but construction goes on, and Control() must not be called then
    // because it dereferences the null control.
    if (library_->Control() == nullptr) ADD_FAILURE() << "stand-in display library not loaded: " << variant;
    else Control().ClearOverlaps();
}

SimDisplay::~SimDisplay() {
    // Two calls at once inside the library's one context: the test that made them fails.
    if (library_->Control() != nullptr) {
        std::vector<std::string> overlaps = Control().Overlaps();
        // Only a failing expectation evaluates the message, so front() runs only when the list is
        // not empty.
        EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " overlapping calls, the first: " << overlaps.front();
        Control().ClearOverlaps();
    }
    platform::SetHardware(nullptr);
    platform::SetLibrarySearchPath(std::nullopt);
    platform::SetModuleFileNameOverride("");
}

std::string SimDisplay::SearchDir() {
    // The folder is made and installed only on the first call, and later calls return the same
    // path.
    if (searchDir_.empty()) {
        searchDir_ = dir_ / "search";
        std::filesystem::create_directories(searchDir_);
        platform::SetLibrarySearchPath(std::vector<std::string>{searchDir_});
    }
    return searchDir_;
}

void SimDisplay::Load(const std::string& description) {
    std::string error;
    // ASSERT_TRUE returns from Load only, so the calling test continues unless it checks for a
    // fatal failure.
    ASSERT_TRUE(Control().Load(description, &error)) << error;
}

std::vector<sim::DisplayCall> SimDisplay::Calls(const std::string& entry) {
    std::vector<sim::DisplayCall> calls;
    for (auto& call : Control().Journal())
        if (call.entry == entry) calls.push_back(call);
    return calls;
}

std::vector<std::vector<int64_t>> SimDisplay::Args(const std::string& entry) {
    std::vector<std::vector<int64_t>> args;
    // Calls keeps journal order, so the argument lists come oldest first.
    for (auto& call : Calls(entry)) args.push_back(call.args);
    return args;
}

sim::Od7State SimDisplay::Od7(const std::string& card) {
    sim::Od7State state;
    // When the card is unknown, the expectation fails and a default-constructed state is returned.
    EXPECT_TRUE(Control().Overdrive7(card, &state)) << card;
    return state;
}

sim::Od8State SimDisplay::Od8(const std::string& card) {
    sim::Od8State state;
    EXPECT_TRUE(Control().Overdrive8(card, &state)) << card;
    return state;
}

std::vector<platform::CaptureConsole::Line> LogLines(const std::string& tag) {
    std::vector<platform::CaptureConsole::Line> lines;
    for (auto& line : testsupport::LogCapture().Lines())
        if (line.tag == tag) lines.push_back(line);
    return lines;
}

void SimDisplay::AddPciFunction(uint8_t bus, uint8_t device, uint8_t function, uint16_t vendor, uint16_t deviceId,
                                uint16_t subsystemVendor, uint16_t subsystemId) {
    auto card = std::make_shared<sim::BasicPciFunction>();
    card->SetIds(vendor, deviceId, 0x030000, 0xC1);  // a display controller
    card->SetSubsystem(subsystemVendor, subsystemId);
    machine_.AddPciFunction(bus, device, function, card);
}

size_t SimDisplay::PciReads(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
    // TakeTrace drains the machine's trace, so accesses are kept in trace_ and every call counts
    // from construction on.
    for (const sim::Access& access : machine_.TakeTrace()) trace_.push_back(access);
    size_t count = 0;
    for (const sim::Access& access : trace_)
        count += access.path == sim::Path::Pci && !access.write &&
                 access.address == sim::PciAddress(bus, device, function, offset);
    return count;
}

TTestVideoAdapter::TTestVideoAdapter(int32_t overdriveVersion, int32_t adapterIndex)
    : QuietVideoAdapter(adapterIndex), versionAtConstruction(m_iOverdriveVersion) {
    m_iOverdriveVersion = overdriveVersion;
    // Initialize runs after the version is set, so it sees the requested one.
    Initialize();
}

IVideoAdapter* CreateTestAdapter(int32_t overdriveVersion, int32_t adapterIndex) {
    // The adapter is allocated with new and nothing here frees it.
    return new TTestVideoAdapter(overdriveVersion, adapterIndex);
}

bool RegisterDevice::Write(uint8_t offset, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    // Offsets wrap at 256: offset 0xFE with length 4 writes 0xFE, 0xFF, 0x00 and 0x01. Every write
    // reports success.
    for (size_t i = 0; i < length; ++i) registers_[(offset + i) & 0xFF] = data[i];
    return true;
}

bool RegisterDevice::Read(uint8_t offset, uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < length; ++i) data[i] = registers_[(offset + i) & 0xFF];
    return true;
}

std::vector<uint8_t> RegisterDevice::Registers(uint8_t offset, size_t length) const {
    // lock_ is mutable so that this const read can still hold it.
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < length; ++i) out.push_back(registers_[(offset + i) & 0xFF]);
    return out;
}

}  // namespace gputest
