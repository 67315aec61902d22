// Real processes sharing the machine-wide SMBus semaphore: transactions of
// two processes never interleave, and a process killed while it holds the
// semaphore keeps the other out for no longer than one wait.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Forkedchild.h"
#include "platform/Hardware.h"
#include "smbus/Smbus.h"
#include "smbus/Smbusconfig.h"
#include "Simboard.h"

namespace {

std::string IntelBoard() { return ShippedBoardWithRegisterFile("gen1-intel.profile"); }

// The hardware accesses of every process, in the order the processes made
// them, in memory the processes share.
struct Journal {
    static constexpr uint32_t kEntries = 1 << 17;
    struct Entry {
        uint8_t process;
        bool pci;
        bool write;
        uint32_t where;  // port, or bus << 16 | device << 11 | function << 8 | offset
    };
    std::atomic<uint32_t> ready{0};
    std::atomic<uint32_t> next{0};
    Entry entries[kEntries];

    void Add(uint8_t process, bool pci, bool write, uint32_t where) {
        uint32_t at = next.fetch_add(1);
        if (at < kEntries) entries[at] = {process, pci, write, where};
    }
};

// The Skylake recipe's first access of a transaction (Detect reads the
// SMBus function's identifier) and its last (RestoreSmBus writes HOSTC back;
// InitSmBus wrote it once before).
constexpr uint32_t kSmbusFunction = 0x1F << 11 | 4 << 8;
bool Begins(const Journal::Entry& e) { return e.pci && !e.write && e.where == (kSmbusFunction | 0x00); }
bool WritesHostConfig(const Journal::Entry& e) { return e.pci && e.write && e.where == (kSmbusFunction | 0x40); }

class SharedJournal {
public:
    SharedJournal() {
        void* memory = mmap(nullptr, sizeof(Journal), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) std::abort();
        journal_ = new (memory) Journal();
    }
    ~SharedJournal() {
        journal_->~Journal();
        munmap(journal_, sizeof(Journal));
    }
    Journal* operator->() { return journal_; }
    Journal* Get() { return journal_; }

private:
    Journal* journal_;
};

// The machine as one process sees it, writing each access to the journal once armed.
class JournalingHardware final : public platform::HardwareBackend {
public:
    JournalingHardware(sim::Machine& machine, Journal* journal, uint8_t process)
        : m_(machine), journal_(journal), process_(process) {}
    void Arm() { armed_ = true; }

    bool PortRead(uint16_t port, unsigned width, uint32_t* value) override {
        Note(false, false, port);
        return m_.PortRead(port, width, value);
    }
    bool PortWrite(uint16_t port, unsigned width, uint32_t value) override {
        Note(false, true, port);
        return m_.PortWrite(port, width, value);
    }
    bool PciRead(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                 uint32_t* value) override {
        Note(true, false, Where(bus, device, function, offset));
        return m_.PciRead(bus, device, function, offset, width, value);
    }
    bool PciWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset, unsigned width,
                  uint32_t value) override {
        Note(true, true, Where(bus, device, function, offset));
        return m_.PciWrite(bus, device, function, offset, width, value);
    }
    bool MemRead(uint64_t a, void* b, uint32_t c, unsigned u) override { return m_.MemRead(a, b, c, u); }
    bool MemWrite(uint64_t a, const void* b, uint32_t c, unsigned u) override { return m_.MemWrite(a, b, c, u); }
    bool MsrRead(uint32_t cpu, uint32_t index, uint64_t* value) override { return m_.MsrRead(cpu, index, value); }
    bool MsrWrite(uint32_t cpu, uint32_t index, uint64_t value) override { return m_.MsrWrite(cpu, index, value); }
    bool ReadTsc(uint32_t cpu, uint64_t* value) override { return m_.ReadTsc(cpu, value); }
    bool ReadPmc(uint32_t cpu, uint32_t counter, uint64_t* value) override { return m_.ReadPmc(cpu, counter, value); }
    bool ReadCr(uint32_t cpu, uint32_t index, uint64_t* value) override { return m_.ReadCr(cpu, index, value); }
    bool WriteCr(uint32_t cpu, uint32_t index, uint64_t value) override { return m_.WriteCr(cpu, index, value); }
    bool Cpuid(uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) override {
        return m_.Cpuid(cpu, leaf, subleaf, regs);
    }
    uint32_t ProcessorCount() override { return m_.ProcessorCount(); }

private:
    static uint32_t Where(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset) {
        return uint32_t{bus} << 16 | uint32_t{device} << 11 | uint32_t{function} << 8 | (offset & 0xFF);
    }
    void Note(bool pci, bool write, uint32_t where) {
        if (armed_) journal_->Add(process_, pci, write, where);
    }
    sim::Machine& m_;
    Journal* journal_;
    uint8_t process_;
    bool armed_ = false;
};

constexpr int kOperations = 12;
constexpr int kAttempts = 1000000;

// A failed attempt is a semaphore the other process held for the whole wait
// (waits are quick in virtual time); it is tried again.
template <typename Operation>
bool Eventually(Operation operation) {
    for (int attempt = 0; attempt < kAttempts; ++attempt)
        if (operation()) return true;
    return false;
}

// One process: writes and reads back its own registers of the LED device.
int Client(uint8_t process, Journal* journal, const std::string& objectDir) {
    SimBoard board(IntelBoard(), objectDir);
    JournalingHardware hardware(board.Machine(), journal, process);
    board.UseHardware(&hardware);
    TSMBus smbus;
    if (smbus.GetSmBusCfg() == nullptr) return 10;
    hardware.Arm();
    journal->ready.fetch_add(1);
    while (journal->ready.load() < 2) sched_yield();
    const uint8_t first = static_cast<uint8_t>(0x10 * (process + 1));
    for (int op = 0; op < kOperations; ++op) {
        const uint8_t data[4] = {process, static_cast<uint8_t>(op), 0xA5, static_cast<uint8_t>(op ^ 0xFF)};
        if (!Eventually([&]() { return smbus.WriteBytes(0xD4, data, first, 4); })) return 11;
        uint8_t back[4] = {};
        if (!Eventually([&]() { return smbus.ReadBytes(0xD4, back, first, 4); })) return 12;
        if (std::memcmp(back, data, 4) != 0) return 13;
    }
    return 0;
}

// Parks the transaction that addresses it, with the semaphore held, until the process dies.
class StallingDevice final : public sim::SmbusDevice {
public:
    explicit StallingDevice(int tell) : tell_(tell) {}
    sim::SmbusAnswer Address(const sim::SmbusTransfer&) override {
        ForkedChild::Tell(tell_, 'H');
        for (;;) pause();
    }
    void Move(sim::SmbusTransfer&) override {}

private:
    int tell_;
};

}  // namespace

// The machine-wide objects live in a folder inside one only this user can
// write, as the machine's folder must.
TEST(SmbusProcesses, TwoProcessesNeverInterleaveATransaction) {
    testsupport::TempDir objects;
    SharedJournal journal;
    ForkedChild a([&](int) { return Client(0, journal.Get(), objects / "objects"); });
    ForkedChild b([&](int) { return Client(1, journal.Get(), objects / "objects"); });
    ASSERT_EQ(a.Join(), 0);
    ASSERT_EQ(b.Join(), 0);

    const uint32_t used = journal->next.load();
    ASSERT_LE(used, Journal::kEntries);
    int open = -1;  // the process whose transaction is under way
    int hostConfigWrites = 0;
    int transactions[2] = {0, 0};
    int switches = 0, last = -1;
    for (uint32_t i = 0; i < used; ++i) {
        const Journal::Entry& e = journal->entries[i];
        if (open < 0) {
            ASSERT_TRUE(Begins(e)) << "access " << i << " outside a transaction";
            open = e.process;
            ++transactions[open];
            switches += last >= 0 && last != open;
            last = open;
        }
        ASSERT_EQ(e.process, open) << "access " << i << " of process " << int(e.process)
                                   << " inside a transaction of process " << open;
        if (WritesHostConfig(e) && ++hostConfigWrites == 2) {
            open = -1;
            hostConfigWrites = 0;
        }
    }
    EXPECT_EQ(open, -1);
    EXPECT_EQ(transactions[0], 2 * kOperations);
    EXPECT_EQ(transactions[1], 2 * kOperations);
    EXPECT_GT(switches, 0);  // they did take turns
}

TEST(SmbusProcesses, AKilledHolderBlocksTheOtherForOneWaitAtMost) {
    testsupport::TempDir objects;
    ForkedChild holder([&](int tell) {
        SimBoard board(IntelBoard(), objects / "objects");
        board.Bus().Detach(0xD4);
        board.Bus().Attach(0xD4, std::make_shared<StallingDevice>(tell));
        TSMBus smbus;
        const uint8_t data[] = {1};
        smbus.WriteBytes(0xD4, data, 0x10, 1);
        return 20;  // never reached
    });
    ASSERT_EQ(holder.NextMessage(), 'H');

    SimBoard board(IntelBoard(), objects / "objects");
    TSMBus smbus;
    ASSERT_NE(smbus.GetSmBusCfg(), nullptr);
    board.Machine().SetTracing(true);
    const uint8_t data[] = {0x42};
    uint64_t before = board.Clock().NowMs();
    EXPECT_FALSE(smbus.WriteBytes(0xD4, data, 0x10, 1));
    EXPECT_EQ(board.Clock().NowMs() - before, TSMBus::kSemaphoreWaitMs);
    EXPECT_TRUE(board.Machine().TakeTrace().empty());

    holder.Kill();
    EXPECT_EQ(holder.Join(), 128 + SIGKILL);
    before = board.Clock().NowMs();
    EXPECT_TRUE(smbus.WriteBytes(0xD4, data, 0x10, 1));
    EXPECT_LT(board.Clock().NowMs() - before, TSMBus::kSemaphoreWaitMs);
    EXPECT_EQ(board.Registers(0xD4)->Get(0x10), 0x42);
}
