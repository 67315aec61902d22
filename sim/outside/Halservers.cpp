/*
 * Models lighting-HAL servers and their devices as in-process objects. HalServers::Add builds a
 * HalServer, which owns one HalDevice per spec, and registers a class factory that hands the
 * server out through QueryInterface. Each device call records into the device's view under its
 * lock and then reports the change through the hook. Every device asks its server whether it is
 * present on each call, so unplugging the server turns all its devices away at once.
 */
#include "sim/outside/Halservers.h"

#include <algorithm>


namespace sim {

namespace {

platform::Guid InterfaceId() { return *platform::ParseGuid(platform::kHalServerInterface); }

std::u16string ToUtf16(const std::string& text) {
    // Descriptions are ASCII; anything else is passed through byte by byte.
    return std::u16string(text.begin(), text.end());
}

}  // namespace

// Builds the XML description: the LEDs form one row as wide as the LED count, named LED0 upward,
// and five effects take ids 1 to 5. For 3 LEDs the result has led_count 3, width 3, height 1, and
// LED0 to LED2.
std::string HalDescription(const HalDeviceSpec& spec, int id) {
    std::string xml = "<?xml version=\"1.0\"?>\n<hal>\n  <version>1.0</version>\n  <device>\n";
    xml += "    <name>" + spec.name + "</name>\n    <id>" + std::to_string(id) + "</id>\n";
    xml += "    <layout>\n      <led_count>" + std::to_string(spec.leds) + "</led_count>\n";
    xml += "      <size><width>" + std::to_string(spec.leds) + "</width><height>1</height></size>\n";
    xml += "      <led_name>";
    for (int i = 0; i < spec.leds; ++i) xml += "<led>LED" + std::to_string(i) + "</led>";
    xml += "</led_name>\n    </layout>\n    <supported_effect>\n";
    static const char* kEffects[] = {"Static", "Breathing", "Flashing", "Color Cycle", "Rainbow"};
    for (int i = 0; i < 5; ++i)
        xml += "      <effect><name>" + std::string(kEffects[i]) + "</name><id>" + std::to_string(i + 1) +
               "</id><synchronizable>1</synchronizable></effect>\n";
    xml += "    </supported_effect>\n  </device>\n</hal>\n";
    return xml;
}

HalDevice::HalDevice(HalDeviceSpec spec, std::function<bool()> present)
    : spec_(std::move(spec)), present_(std::move(present)) {}

void HalDevice::Changed() {
    if (onChange_) onChange_(view_);
}

// Takes the shown fields but leaves the call counts alone, and calls no hook.
void HalDevice::Restore(const HalDeviceView& shown) {
    std::lock_guard<std::mutex> guard(lock_);
    view_.how = shown.how;
    view_.code = shown.code;
    view_.colours = shown.colours;
    view_.arg1 = shown.arg1;
    view_.arg2 = shown.arg2;
    view_.step = shown.step;
}

// Devices answer no interface query; the output pointer is cleared first.
platform::HRESULT HalDevice::QueryInterface(const platform::Guid&, void** object) {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    return platform::E_NOINTERFACE;
}

// Counts only; the object is never deleted here.
uint32_t HalDevice::AddRef() { return static_cast<uint32_t>(++references_); }

uint32_t HalDevice::Release() { return static_cast<uint32_t>(--references_); }

std::string HalDevice::Description() const {
    return spec_.description.empty() ? HalDescription(spec_, 0) : spec_.description;
}

platform::HRESULT HalDevice::GetDescription(platform::BSTR* description) {
    if (description == nullptr) return platform::E_POINTER;
    *description = nullptr;
    if (!Present()) return kHalDeviceNotConnected;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The call is counted before the string is allocated, so a failed allocation still counts;
        // an unplugged device counts nothing.
        ++view_.descriptionCalls;
    }
    *description = platform::SysAllocString(ToUtf16(Description()));
    return *description != nullptr ? platform::S_OK : platform::E_OUTOFMEMORY;
}

platform::HRESULT HalDevice::ApplyColors(uint32_t code, const uint32_t* colours, uint32_t count) {
    // A null array with a nonzero count is refused before presence is asked, so it gets E_POINTER
    // even while unplugged; a null array with count 0 stores an empty colour list.
    if (colours == nullptr && count != 0) return platform::E_POINTER;
    if (!Present()) return kHalDeviceNotConnected;
    std::lock_guard<std::mutex> guard(lock_);
    ++view_.colourCalls;
    view_.how = "colors";
    view_.code = code;
    view_.colours.assign(colours, colours + count);
    view_.step = 0;
    Changed();
    return platform::S_OK;
}

// Moves only code and step; the mode, colours and arguments of the last ApplyColors or ApplyEffect
// stay.
platform::HRESULT HalDevice::AdvanceEffect(uint32_t code, uint64_t step) {
    if (!Present()) return kHalDeviceNotConnected;
    std::lock_guard<std::mutex> guard(lock_);
    ++view_.advanceCalls;
    view_.code = code;
    view_.step = step;
    Changed();
    return platform::S_OK;
}

platform::HRESULT HalDevice::ApplyEffect(uint32_t code, const uint32_t* colours, uint32_t count, uint32_t arg1,
                                         uint32_t arg2) {
    if (colours == nullptr && count != 0) return platform::E_POINTER;
    if (!Present()) return kHalDeviceNotConnected;
    std::lock_guard<std::mutex> guard(lock_);
    ++view_.effectCalls;
    view_.how = "effect";
    view_.code = code;
    view_.colours.assign(colours, colours + count);
    view_.arg1 = arg1;
    view_.arg2 = arg2;
    view_.step = 0;
    Changed();
    return platform::S_OK;
}

HalDeviceView HalDevice::Shown() const {
    std::lock_guard<std::mutex> guard(lock_);
    return view_;
}

// Each device asks this server's Present through the captured pointer, so the devices follow
// SetPresent and WatchPresence; the server owns them through devices_.
HalServer::HalServer(const std::vector<HalDeviceSpec>& devices, std::string id) : id_(std::move(id)) {
    for (const HalDeviceSpec& spec : devices)
        devices_.push_back(std::make_unique<HalDevice>(spec, [this] { return Present(); }));
}

platform::HRESULT HalServer::QueryInterface(const platform::Guid& iid, void** object) {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (!(iid == InterfaceId())) return platform::E_NOINTERFACE;
    AddRef();
    *object = static_cast<platform::IHalServer*>(this);
    return platform::S_OK;
}

uint32_t HalServer::AddRef() { return static_cast<uint32_t>(++references_); }

uint32_t HalServer::Release() { return static_cast<uint32_t>(--references_); }

platform::HRESULT HalServer::EnumerateDevices(platform::IHalDevice** devices, uint32_t* count) {
    if (count == nullptr) return platform::E_POINTER;
    if (!Present()) {
        *count = 0;
        return platform::S_OK;
    }
    // Count query: a null array returns the number set by ClaimCount if there is one (claimed_
    // starts at -1), and otherwise the real device count.
    if (devices == nullptr) {
        int64_t claimed = claimed_.load();
        *count = claimed >= 0 ? static_cast<uint32_t>(claimed) : static_cast<uint32_t>(devices_.size());
        return platform::S_OK;
    }
    // A lost fetch is used up only by calls that hand out devices, never by count queries.
    if (lostFetches_.load() > 0) {
        --lostFetches_;
        *count = 0;
        return platform::S_OK;
    }
    // On input *count is the array's capacity: with room for 8 and 3 devices, 3 are filled and
    // *count becomes 3. Each device handed out is AddRef'd for the caller.
    uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(devices_.size()));
    for (uint32_t i = 0; i < n; ++i) {
        devices_[i]->AddRef();
        devices[i] = devices_[i].get();
    }
    *count = n;
    return platform::S_OK;
}

HalServers::HalServers(const std::vector<HalServerSpec>& specs) {
    for (const HalServerSpec& spec : specs) Add(spec);
}

HalServers::~HalServers() {
    // Unregisters each class id while the servers still exist, since the factories hold raw
    // pointers to them.
    for (const auto& [clsid, server] : servers_) platform::UnregisterClassFactory(clsid);
}

HalServer& HalServers::Add(const platform::Guid& clsid, const std::vector<HalDeviceSpec>& devices) {
    // Earlier servers under the same class id stay in the list; Find(clsid) returns the newest
    // because it searches from the back.
    servers_.emplace_back(clsid, std::make_unique<HalServer>(devices, HalIdOf(clsid)));
    HalServer* server = servers_.back().second.get();
    // Creations count only successful queries; a refused interface id is not counted.
    platform::RegisterClassFactory(clsid, [server](const platform::Guid& iid, void** object) {
        platform::HRESULT result = server->QueryInterface(iid, object);
        if (result == platform::S_OK) server->CountCreation();
        return result;
    });
    return *server;
}

// The server object stays in the list, so Find still returns it after removal.
void HalServers::Remove(const platform::Guid& clsid) { platform::UnregisterClassFactory(clsid); }

HalServer* HalServers::Find(const std::string& name) {
    platform::Guid clsid;
    if (!HalClassOf(name, &clsid)) {
        std::optional<platform::Guid> bare = platform::ParseGuid(name);
        if (!bare) return nullptr;
        clsid = *bare;
    }
    return Find(clsid);
}

HalServer* HalServers::Find(const platform::Guid& clsid) {
    for (auto it = servers_.rbegin(); it != servers_.rend(); ++it)
        if (it->first == clsid) return it->second.get();
    return nullptr;
}

}  // namespace sim
