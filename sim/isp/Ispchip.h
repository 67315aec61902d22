#pragma once
// An LED microcontroller with a boot loader, as the in-system programmer sees
// it: three flash areas (APROM, LDROM, data flash) whose sizes follow its
// device id, two configuration words, and the image running now. The packet
// engine is the same on every transport; Usbloader.h and I2cloader.h carry
// its packets over USB HID and a display I2C line.
//
// Packets (field width w: 4 on USB, 2 on I2C; 64-byte packet area, little
// endian): a request holds its command code at byte 0 (16 bits), its packet
// number at byte w (16 bits) and its payload from byte 2w; the reply holds the
// 16-bit sum of the request's 64 bytes at byte 0, the request's number plus 1
// at byte w and its payload from byte 2w.
//
// Commands: 0xA4 sync (payload: the next number), 0xA6 firmware version, 0xA7
// firmware date, 0xA8 hardware version, 0xA9 feature, 0xB1 device id, 0xCA
// flash mode (0x20 APROM, 0x02 LDROM), 0xA5 ROM data (first word of LDROM and
// of APROM, all ones when empty), 0xA2 configuration (CONFIG0, CONFIG1), 0xA1
// write configuration (two or four words; answers the two in force), 0xA3
// erase APROM and data flash, 0xA0 / 0xB3 / 0xC3 write APROM / LDROM / data
// flash (first packet: start address and total size, w bytes each, then
// data; continuation packets: code 0 on USB, the command's code plus 0x100 on
// I2C, data only), 0xFF resend, and 0xAB run APROM, 0xAC run LDROM, 0xAD
// reset, which are not answered: the chip restarts.
//
// Where the devices' behaviour varies, the model keeps the simplest form that fits
// every caller:
// - An image names itself: bytes 4-19 of it are "TLVF", then its version, its
//   date and its feature word (32 bits each). The version, date and feature
//   answers are those of the running image; an image without that block
//   answers 0. Each area's first word is its ROM-data word.
// - Write addresses count from the start of the area written. The first
//   packet of a write erases that whole area; bytes past the area's end are
//   dropped. The data flash takes writes only while CONFIG0 bit 0 is clear.
// - A reset or power-up boots LDROM when CONFIG0 bit 7 is set or APROM is
//   empty, else APROM; the run commands go where they say. A jump to an
//   empty area, or a reset with both empty, leaves the chip dead (no answers,
//   gone from USB) until PowerCycle.
// - An application counts only once its write finished: the boot loader
//   marks APROM complete at the write's last packet (or when the first one
//   holds it all). While a write is unfinished (cut off by a restart, a
//   power cut or a lost transport) a reset, a power-up and a run-APROM command
//   all leave the boot loader running, which answers for itself, so a
//   half-written image never names the version it was going to have. An
//   erase clears the mark along with the area.
// - What answers: the boot loader (running LDROM) everything but an LDROM
//   write; an APROM image whose feature is 0x80000004 (the updater) everything
//   but an APROM write; any other APROM image (an application) only the
//   queries, sync, resend and the run and reset commands. Applications differ
//   there: one may leave the configuration read unanswered, ignore the
//   run-LDROM command (it stays running, on the bus as before), or answer the
//   flash-mode query with a word of its own; the chip's description chooses.
// - The device side of resend: the write position goes back by the data of
//   the last write packet, so the host's repeat lands where it belongs; the
//   chip answers it.
// - The reply number is the request's number plus 1, whatever was synced.
//
// Faults at packet level (AddFault), hit by the requests the chip takes, in
// order (`skip` pass first; `times` 0: for good; with `code`, only the
// requests of that command count): NoReply (taken, not
// answered), WrongChecksum, WrongPacketNumber, ShortReply (the reply ends
// after the packet number), Disconnect (the chip drops off its transport at
// that packet: USB unplugs, I2C stops acknowledging; with `backMs` it keeps
// running and is back on USB that much later, else only after Reconnect), and
// Chatter (before its reply the chip sends `count` reports of garbage: the
// generic boot loader's noise).
//
// Flash, configuration and an unfinished application write are the state
// (SaveState/LoadState); a loaded chip powers up as after PowerCycle. An answer says when the state changed worth
// saving: every change except the middle packets of a write (the first, which
// erases, and the last are).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/Devices.h"

namespace sim {

constexpr uint32_t kIspUpdaterFeature = 0x80000004;
// CONFIG0: set, a reset starts the boot loader.
constexpr uint32_t kIspConfig0BootsLoader = 0x80;

struct IspFlashSizes {
    uint32_t aprom = 0x8000;
    uint32_t ldrom = 0x1200;
    uint32_t data = 0x800;
};
IspFlashSizes IspSizesFor(uint32_t deviceId);

// An image of `size` bytes (at least 20) that names itself; the rest is a
// pattern from `seed`.
std::vector<uint8_t> MakeIspImage(size_t size, uint32_t version, uint32_t date, uint32_t feature, uint8_t seed = 1);

enum class IspRunning : uint8_t { Aprom, Ldrom, None };

enum class IspFaultKind : uint8_t { NoReply, WrongChecksum, WrongPacketNumber, ShortReply, Disconnect, Chatter };

struct IspFault {
    IspFaultKind kind = IspFaultKind::NoReply;
    uint32_t skip = 0;
    uint32_t times = 1;
    uint32_t count = 3;  // Chatter: garbage reports before the reply
    uint32_t backMs = 0;  // Disconnect: back on the bus this much later (0: only on Reconnect)
    uint16_t code = 0;    // the command whose requests it hits (0: any)
};

struct IspChipSpec {
    uint32_t deviceId = 0x00012F20;
    uint32_t hwVersion = 0x00000001;
    uint32_t config0 = 0xFFFFFF7F;
    uint32_t config1 = 0x00007A00;
    std::vector<uint8_t> aprom;  // start contents; empty areas read all ones
    std::vector<uint8_t> ldrom;
    std::vector<uint8_t> data;
    // What an application (not the updater) does with two of the loader's commands.
    bool applicationReadsConfig = true;  // answers 0xA2
    bool applicationRunsLdrom = true;    // restarts into its boot loader on 0xAC
    uint32_t applicationFlashMode = 0x20;  // its answer to 0xCA
};

// What a request came to on the transport.
struct IspAnswer {
    std::vector<std::vector<uint8_t>> garbage;  // Chatter reports, before the reply
    std::optional<std::vector<uint8_t>> reply;  // the reply's bytes (64, or fewer when short)
    bool restart = false;                       // the chip restarted (run or reset)
    bool disconnect = false;                    // the chip dropped off its transport
    uint32_t backMs = 0;                        // ... and is back this much later (0: not by itself)
    bool changed = false;                       // flash or configuration changed (worth saving)
};

class IspChip : public Stateful {
public:
    explicit IspChip(const IspChipSpec& spec = {});

    // One request's 64-byte packet area (zero padded) with its field width.
    IspAnswer Handle(const uint8_t* packet, size_t fieldWidth);

    // Boots as after a power cut (see the reset above).
    void PowerCycle();
    IspRunning Running() const;

    std::vector<uint8_t> Aprom() const;
    std::vector<uint8_t> Ldrom() const;
    std::vector<uint8_t> DataFlash() const;
    uint32_t Config0() const;
    uint32_t Config1() const;
    uint32_t DeviceId() const;
    // Requests taken since creation, and the codes of all of them in order.
    std::vector<uint16_t> Codes() const;

    int AddFault(const IspFault& fault);
    void ClearFaults();

    // Whether the request would be served by the running image's packet
    // engine (an application passes the rest to its own protocol).
    bool Takes(const uint8_t* packet, size_t fieldWidth) const;

    std::string SaveState() override;
    bool LoadState(const std::string& data) override;

private:
    struct Transfer {
        uint16_t code = 0;
        uint32_t start = 0, total = 0, written = 0, lastLength = 0;
    };
    struct FaultEntry {
        IspFault fault;
        uint32_t seen = 0, hits = 0;
    };
    std::vector<uint8_t>* Area(uint16_t code);
    bool Accepts(uint16_t code) const;
    uint32_t ImageWord(const std::vector<uint8_t>& area, size_t at) const;
    const std::vector<uint8_t>* RunningArea() const;
    void Boot(IspRunning target);
    // Where a reset or power-up starts.
    IspRunning StartTarget() const;
    void WriteData(const uint8_t* data, size_t length, bool first);
    std::optional<IspFaultKind> NextFault(uint16_t code, uint32_t* count, uint32_t* backMs);

    mutable std::mutex lock_;
    uint32_t deviceId_, hwVersion_;
    uint32_t config0_, config1_;
    bool applicationReadsConfig_, applicationRunsLdrom_;
    uint32_t applicationFlashMode_;
    std::vector<uint8_t> aprom_, ldrom_, data_;
    IspRunning running_ = IspRunning::Aprom;
    bool apromUnfinished_ = false;  // an APROM write began and has not ended
    Transfer transfer_;
    std::vector<FaultEntry> faults_;
    std::vector<uint16_t> codes_;
};

}  // namespace sim
