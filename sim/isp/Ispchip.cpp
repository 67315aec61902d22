/*
 * Simulates a microcontroller boot loader holding APROM, LDROM and data flash plus two config
 * words, with one image running after each boot. Handle reads a packet as a code, a packet number
 * and a payload with w-byte fields, draws any injected fault, checks that the running image
 * accepts the command, carries it out and builds a 64-byte reply. Writes longer than one packet
 * open a transfer in transfer_ that continuation packets extend. Boot, Accepts, WriteData and
 * NextFault take no lock and rely on their callers holding lock_.
 */
#include "sim/isp/Ispchip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace sim {

namespace {

constexpr size_t kPacket = 64;
constexpr uint8_t kMagic[4] = {'T', 'L', 'V', 'F'};

struct SizeRow {
    uint32_t deviceId;
    IspFlashSizes sizes;
};
// Chips with the large APROM; every other id has the small one.
const SizeRow kSizes[] = {
    {0x00D482E0, {0x80000, 0x1200, 0x1000}},
    {0x00D48750, {0x80000, 0x1200, 0x1000}},
    {0x00D48510, {0x80000, 0x1200, 0x1000}},
};

// Reads `width` bytes little-endian, e.g. {0x34, 0x12} with width 2 gives 0x1234.
uint32_t Get(const uint8_t* p, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

void Put(uint8_t* p, size_t width, uint32_t v) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Erased flash reads 0xFF; a zero-size area also counts as empty, so it can never be booted.
bool Empty(const std::vector<uint8_t>& area) {
    return std::all_of(area.begin(), area.end(), [](uint8_t b) { return b == 0xFF; });
}

// The commands an ordinary application image answers; Accepts further gates 0xA2 and 0xAC on the
// spec's flags.
bool IsQuery(uint16_t code) {
    switch (code) {
        case 0xA2: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xB1: case 0xCA:
        case 0xFF: case 0xAB: case 0xAC: case 0xAD:
            return true;
        default:
            return false;
    }
}

bool IsWrite(uint16_t code) { return code == 0xA0 || code == 0xB3 || code == 0xC3; }

// The command a request stands for: continuation packets carry code 0 (field
// width 4) or the command's code plus 0x100 (width 2).
uint16_t Effective(uint16_t code, size_t width, uint16_t transferCode, bool* continuation) {
    *continuation = false;
    // At width 4, code 0 is a continuation only while a transfer is open, e.g. after 0xB3 it
    // stands for 0xB3.
    if (width == 4 && code == 0 && transferCode != 0) {
        *continuation = true;
        return transferCode;
    }
    // At width 2 the continuation names its command, e.g. 0x1A0 stands for 0xA0.
    if (width == 2 && (code & 0xFF00) == 0x100 && IsWrite(code & 0xFF)) {
        *continuation = true;
        return code & 0xFF;
    }
    return code;
}

// Trailing 0xFF bytes are left out, e.g. {0x12, 0xFF, 0xFF} gives "12"; FromHex pads them back.
std::string Hex(const std::vector<uint8_t>& bytes) {
    size_t used = bytes.size();
    while (used > 0 && bytes[used - 1] == 0xFF) --used;
    std::string out;
    out.reserve(used * 2);
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < used; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
    return out;
}

// Rejects odd-length text or text longer than the area; the area beyond the text stays 0xFF, so
// empty text gives an erased area.
bool FromHex(const std::string& text, size_t size, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0 || text.size() / 2 > size) return false;
    out->assign(size, 0xFF);
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1) return false;
        (*out)[i / 2] = static_cast<uint8_t>(v);
    }
    return true;
}

std::vector<uint8_t> Fill(const std::vector<uint8_t>& start, size_t size) {
    std::vector<uint8_t> area(size, 0xFF);
    std::copy_n(start.begin(), std::min(start.size(), size), area.begin());
    return area;
}

}  // namespace

IspFlashSizes IspSizesFor(uint32_t deviceId) {
    for (const SizeRow& row : kSizes)
        if (row.deviceId == deviceId) return row.sizes;
    return {};
}

std::vector<uint8_t> MakeIspImage(size_t size, uint32_t version, uint32_t date, uint32_t feature, uint8_t seed) {
    // At least 20 bytes so the header fits: the pseudo-random body is overwritten with the entry
    // word, the magic at 4, and version, date and feature at 8, 12 and 16, the offsets ImageWord
    // reads.
    std::vector<uint8_t> image(std::max<size_t>(size, 20));
    uint32_t x = seed * 0x9E3779B1u + 1;
    for (uint8_t& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    Put(image.data(), 4, 0x20001000);  // an entry word that is never all ones
    std::memcpy(image.data() + 4, kMagic, 4);
    Put(image.data() + 8, 4, version);
    Put(image.data() + 12, 4, date);
    Put(image.data() + 16, 4, feature);
    return image;
}

IspChip::IspChip(const IspChipSpec& spec)
    : deviceId_(spec.deviceId),
      hwVersion_(spec.hwVersion),
      config0_(spec.config0),
      config1_(spec.config1),
      applicationReadsConfig_(spec.applicationReadsConfig),
      applicationRunsLdrom_(spec.applicationRunsLdrom),
      applicationFlashMode_(spec.applicationFlashMode) {
    // Each area is sized by the device id and filled from the spec before the first boot.
    IspFlashSizes sizes = IspSizesFor(deviceId_);
    aprom_ = Fill(spec.aprom, sizes.aprom);
    ldrom_ = Fill(spec.ldrom, sizes.ldrom);
    data_ = Fill(spec.data, sizes.data);
    PowerCycle();
}

void IspChip::PowerCycle() {
    std::lock_guard<std::mutex> guard(lock_);
    Boot(StartTarget());
}

IspRunning IspChip::StartTarget() const {
    // The loader starts when APROM is erased or config0 carries kIspConfig0BootsLoader, so config
    // written by 0xA1 matters only at the next boot.
    return Empty(aprom_) || (config0_ & kIspConfig0BootsLoader) != 0 ? IspRunning::Ldrom : IspRunning::Aprom;
}

void IspChip::Boot(IspRunning target) {
    // The boot loader starts no application whose write it has not finished.
    if (target == IspRunning::Aprom && apromUnfinished_) target = IspRunning::Ldrom;
    const std::vector<uint8_t>& area = target == IspRunning::Aprom ? aprom_ : ldrom_;
    // An erased target leaves nothing running, and Handle then answers no packet; clearing
    // transfer_ means a write cut short by a boot cannot be continued.
    running_ = target == IspRunning::None || Empty(area) ? IspRunning::None : target;
    transfer_ = {};
}

IspRunning IspChip::Running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

const std::vector<uint8_t>* IspChip::RunningArea() const {
    if (running_ == IspRunning::Aprom) return &aprom_;
    if (running_ == IspRunning::Ldrom) return &ldrom_;
    return nullptr;
}

// Gives 0 for an area under 20 bytes or without the magic at byte 4, so an erased image reports
// zero version, date and feature.
uint32_t IspChip::ImageWord(const std::vector<uint8_t>& area, size_t at) const {
    if (area.size() < 20 || !std::equal(kMagic, kMagic + 4, area.begin() + 4)) return 0;
    return Get(area.data() + at, 4);
}

// Every code other than 0xA0 and 0xB3, including 0xC3, selects data flash.
std::vector<uint8_t>* IspChip::Area(uint16_t code) {
    if (code == 0xA0) return &aprom_;
    if (code == 0xB3) return &ldrom_;
    return &data_;
}

// The loader takes every code but 0xB3; an APROM image whose feature word is kIspUpdaterFeature
// takes every code but 0xA0; any other application takes only queries.
bool IspChip::Accepts(uint16_t code) const {
    if (running_ == IspRunning::None) return false;
    if (running_ == IspRunning::Ldrom) return code != 0xB3;
    const bool updater = ImageWord(aprom_, 16) == kIspUpdaterFeature;
    if (updater) return code != 0xA0;
    if (code == 0xA2 && !applicationReadsConfig_) return false;
    if (code == 0xAC && !applicationRunsLdrom_) return false;
    return IsQuery(code);
}

bool IspChip::Takes(const uint8_t* packet, size_t fieldWidth) const {
    std::lock_guard<std::mutex> guard(lock_);
    bool continuation = false;
    return Accepts(Effective(static_cast<uint16_t>(Get(packet, 2)), fieldWidth, transfer_.code, &continuation));
}

std::optional<IspFaultKind> IspChip::NextFault(uint16_t code, uint32_t* count, uint32_t* backMs) {
    // Entries are tried in the order added and the first that fires wins; code 0 matches any code,
    // times 0 never runs out, and skip 2 with times 1 fires on the third matching packet only.
    for (FaultEntry& entry : faults_) {
        if (entry.fault.code != 0 && entry.fault.code != code) continue;
        if (entry.fault.times != 0 && entry.hits >= entry.fault.times) continue;
        if (entry.seen++ < entry.fault.skip) continue;
        ++entry.hits;
        *count = entry.fault.count;
        *backMs = entry.fault.backMs;
        return entry.fault.kind;
    }
    return std::nullopt;
}

void IspChip::WriteData(const uint8_t* data, size_t length, bool first) {
    // The first packet erases the whole target area, not only the written range; bytes beyond its
    // end are dropped.
    std::vector<uint8_t>& area = *Area(transfer_.code);
    // With config0 bit 0 set, data flash writes are discarded but still counted, so the transfer
    // still completes.
    const bool dataDisabled = transfer_.code == 0xC3 && (config0_ & 1) != 0;
    if (first) std::fill(area.begin(), area.end(), 0xFF);
    if (!dataDisabled) {
        for (size_t i = 0; i < length; ++i) {
            uint64_t at = uint64_t{transfer_.start} + transfer_.written + i;
            if (at < area.size()) area[at] = data[i];
        }
    }
    transfer_.written += static_cast<uint32_t>(length);
    transfer_.lastLength = static_cast<uint32_t>(length);
    // APROM stays marked unfinished until written reaches total, and Boot will not start it
    // meanwhile.
    if (transfer_.code == 0xA0) apromUnfinished_ = transfer_.written < transfer_.total;
}

IspAnswer IspChip::Handle(const uint8_t* packet, size_t w) {
    std::lock_guard<std::mutex> guard(lock_);
    IspAnswer answer;
    const uint16_t code = static_cast<uint16_t>(Get(packet, 2));
    codes_.push_back(code);
    if (running_ == IspRunning::None) return answer;
    uint32_t chatter = 0, backMs = 0;
    std::optional<IspFaultKind> fault = NextFault(code, &chatter, &backMs);
    // A disconnect is answered before the command is checked and changes no chip state.
    if (fault == IspFaultKind::Disconnect) {
        answer.disconnect = true;
        answer.backMs = backMs;
        return answer;
    }
    bool continuation = false;
    const uint16_t command = Effective(code, w, transfer_.code, &continuation);
    if (!Accepts(command)) return answer;

    const uint8_t* payload = packet + 2 * w;
    // Room for data in one packet: 64-byte packets on USB, 12-byte ones on I2C.
    const size_t room = (w == 2 ? 12 : kPacket) - 2 * w;
    std::vector<uint8_t> out;  // the reply's payload
    auto word = [&out](uint32_t v) {
        uint8_t b[4];
        Put(b, 4, v);
        out.insert(out.end(), b, b + 4);
    };
    const std::vector<uint8_t>* image = RunningArea();
    if (continuation) {
        // A continuation writes no more than remains: at width 2 a 20-byte write carries 4, 8 and
        // 8 bytes, and only the last reports changed.
        size_t n = std::min<size_t>(transfer_.total - std::min(transfer_.total, transfer_.written), room);
        WriteData(payload, n, false);
        answer.changed = transfer_.written >= transfer_.total;
    } else {
        switch (command) {
            case 0xA4: break;
            case 0xA6: word(ImageWord(*image, 8)); break;
            case 0xA7: word(ImageWord(*image, 12)); break;
            case 0xA8: word(hwVersion_); break;
            case 0xA9: word(ImageWord(*image, 16)); break;
            case 0xB1: word(deviceId_); break;
            // Anything but a running APROM answers 0x02, an updater image 0x20, other applications
            // the spec's flash mode.
            case 0xCA:
                if (running_ != IspRunning::Aprom)
                    word(0x02);
                else
                    word(ImageWord(aprom_, 16) == kIspUpdaterFeature ? 0x20 : applicationFlashMode_);
                break;
            case 0xA5:
                word(Get(ldrom_.data(), 4));
                word(Get(aprom_.data(), 4));
                break;
            case 0xA2:
                word(config0_);
                word(config1_);
                break;
            // Not a query, so only the loader or an updater image reaches this; the new config
            // steers the next boot.
            case 0xA1:
                config0_ = Get(payload, 4);
                config1_ = Get(payload + 4, 4);
                word(config0_);
                word(config1_);
                answer.changed = true;
                break;
            // LDROM survives, and the running image keeps running until a boot command or power
            // cycle.
            case 0xA3:
                std::fill(aprom_.begin(), aprom_.end(), 0xFF);
                std::fill(data_.begin(), data_.end(), 0xFF);
                transfer_ = {};
                apromUnfinished_ = false;
                answer.changed = true;
                break;
            // A new write discards any open transfer; start and total take w bytes each, so the
            // first packet carries 4 data bytes at width 2 and 48 at width 4.
            case 0xA0: case 0xB3: case 0xC3: {
                transfer_ = {};
                transfer_.code = command;
                transfer_.start = Get(payload, w);
                transfer_.total = Get(payload + w, w);
                WriteData(payload + 2 * w, std::min<size_t>(transfer_.total, room - 2 * w), true);
                answer.changed = true;
                break;
            }
            // Rewinds by the last packet's length so the next continuation rewrites it; lastLength
            // is zeroed, so a second 0xFF rewinds nothing.
            case 0xFF:
                transfer_.written -= std::min(transfer_.written, transfer_.lastLength);
                transfer_.lastLength = 0;
                break;
            case 0xAB: case 0xAC: case 0xAD:
                // Returns before fault handling, so a NoReply, chatter or reply fault drawn for a
                // boot command is spent without effect.
                Boot(command == 0xAB ? IspRunning::Aprom : command == 0xAC ? IspRunning::Ldrom : StartTarget());
                answer.restart = true;
                return answer;
            default:
                return answer;  // no such command: no answer
        }
    }
    if (fault == IspFaultKind::NoReply) return answer;
    for (uint32_t i = 0; fault == IspFaultKind::Chatter && i < chatter; ++i) {
        std::vector<uint8_t> noise(kPacket);
        // Each garbage packet derives from the code and its index, so runs repeat exactly.
        for (size_t b = 0; b < kPacket; ++b) noise[b] = static_cast<uint8_t>((b * 37 + i * 11 + 0x5A) ^ code);
        answer.garbage.push_back(std::move(noise));
    }
    // The reply holds the 16-bit wrapping sum of all 64 request bytes, then the request's packet
    // number plus one at offset w (5 gives 6), then the payload cut to room.
    std::vector<uint8_t> reply(kPacket, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < kPacket; ++i) sum = static_cast<uint16_t>(sum + packet[i]);
    Put(reply.data(), 2, sum);
    uint16_t number = static_cast<uint16_t>(Get(packet + w, 2) + 1);
    Put(reply.data() + w, 2, number);
    std::copy_n(out.begin(), std::min(out.size(), room), reply.begin() + static_cast<long>(2 * w));
    if (fault == IspFaultKind::WrongChecksum) reply[0] ^= 0x5A;
    if (fault == IspFaultKind::WrongPacketNumber) Put(reply.data() + w, 2, static_cast<uint16_t>(number + 2));
    // Only the first two bytes remain, so a later read beyond them fails.
    if (fault == IspFaultKind::ShortReply) reply.resize(2);
    answer.reply = std::move(reply);
    return answer;
}

std::vector<uint8_t> IspChip::Aprom() const {
    std::lock_guard<std::mutex> guard(lock_);
    return aprom_;
}

std::vector<uint8_t> IspChip::Ldrom() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ldrom_;
}

std::vector<uint8_t> IspChip::DataFlash() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
}

uint32_t IspChip::Config0() const {
    std::lock_guard<std::mutex> guard(lock_);
    return config0_;
}

uint32_t IspChip::Config1() const {
    std::lock_guard<std::mutex> guard(lock_);
    return config1_;
}

uint32_t IspChip::DeviceId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return deviceId_;
}

std::vector<uint16_t> IspChip::Codes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return codes_;
}

int IspChip::AddFault(const IspFault& fault) {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.push_back({fault, 0, 0});
    return static_cast<int>(faults_.size());
}

void IspChip::ClearFaults() {
    std::lock_guard<std::mutex> guard(lock_);
    faults_.clear();
}

std::string IspChip::SaveState() {
    std::lock_guard<std::mutex> guard(lock_);
    char head[128];
    std::snprintf(head, sizeof head, "ispchip 1\nconfig %08x %08x\n", config0_, config1_);
    // Erased tails are not written, and the unfinished line appears only while an APROM write is
    // incomplete.
    return std::string(head) + "aprom " + Hex(aprom_) + "\nldrom " + Hex(ldrom_) + "\ndata " + Hex(data_) + "\n" +
           (apromUnfinished_ ? "unfinished aprom\n" : "");
}

bool IspChip::LoadState(const std::string& text) {
    std::istringstream in(text);
    std::string tag, version, key, hex;
    unsigned c0 = 0, c1 = 0;
    // Everything is parsed before any member changes, so a failed load leaves the chip as it was.
    if (!(in >> tag >> version) || tag != "ispchip" || version != "1") return false;
    if (!(in >> key >> std::hex >> c0 >> c1) || key != "config") return false;
    std::vector<uint8_t> areas[3];
    const char* names[3] = {"aprom", "ldrom", "data"};
    std::lock_guard<std::mutex> guard(lock_);
    // Area sizes come from the chip, so hex longer than an area fails the load.
    const size_t sizes[3] = {aprom_.size(), ldrom_.size(), data_.size()};
    for (int i = 0; i < 3; ++i) {
        if (!(in >> key) || key != names[i]) return false;
        hex.clear();
        // An erased area is saved as its name and a bare newline; the peek keeps >> from taking
        // the next name as hex.
        if (in.peek() == ' ') in.get();
        if (in.peek() != '\n') in >> hex;
        if (!FromHex(hex, sizes[i], &areas[i])) return false;
    }
    // States written before the mark existed end here: their application is whole.
    bool unfinished = false;
    if (in >> key) {
        std::string area;
        if (key != "unfinished" || !(in >> area) || area != "aprom") return false;
        unfinished = true;
    }
    config0_ = c0;
    config1_ = c1;
    aprom_ = std::move(areas[0]);
    ldrom_ = std::move(areas[1]);
    data_ = std::move(areas[2]);
    apromUnfinished_ = unfinished;
    Boot(StartTarget());
    return true;
}

}  // namespace sim
