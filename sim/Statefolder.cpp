// The machine's state folder: what a program changed, kept between runs of
// the server. "memory.bin" holds the written RAM pages, "cpu.state" the MSRs
// and control registers, "NAME.state" each stateful device model.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Atomicfile.h"
#include "sim/Machine.h"

namespace sim {

namespace {

// The eight bytes that open memory.bin; LoadState treats a file whose first eight bytes differ as
// damaged and loads no memory from it.
constexpr char kMemoryMagic[8] = {'T', 'A', 'L', 'V', 'M', 'E', 'M', '1'};
// One page record: the page's physical address as eight little-endian bytes, then the page's
// kPageSize bytes.
constexpr size_t kPageRecord = 8 + kPageSize;

// Replaced as a whole, so a crash never leaves half a file.
bool WriteWhole(const std::filesystem::path& path, const std::string& data, std::string* error) {
    // On failure the message replaces any text already in *error rather than adding to it, and it
    // reads errno for the cause.
    if (platform::WriteFileAtomic(path.string(), data)) return true;
    if (error) *error = "cannot write " + path.string() + ": " + std::strerror(errno);
    return false;
}

// Reads the bytes unchanged (binary mode). It answers false only when the file cannot be opened,
// so callers skip a missing file; an empty file gives empty data and true.
bool ReadWholeFile(const std::filesystem::path& path, std::string* data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    *data = text.str();
    return true;
}

// Joins messages with "; ", so LoadState can report every problem it meets in one string.
void AddError(std::string* error, const std::string& text) {
    if (!error) return;
    if (!error->empty()) *error += "; ";
    *error += text;
}

}  // namespace

// The lock is held for the whole save. One file failing does not stop the others from being
// written; the result is false if any write failed.
bool Machine::SaveState(const std::string& folder, std::string* error) {
    std::lock_guard guard(lock_);
    std::error_code ec;
    // create_directories also succeeds when the folder already exists, so only a real failure
    // stops the save here.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        if (error) *error = "cannot create " + folder + ": " + ec.message();
        return false;
    }
    std::filesystem::path dir(folder);

    // Pages in RAM only: ROM comes from the profile every time.
    std::string memory(kMemoryMagic, sizeof kMemoryMagic);
    // The page numbers are sorted so the file lists pages by ascending address, whatever order
    // pages_ keeps them in.
    std::vector<uint64_t> numbers;
    for (const auto& [number, page] : pages_) numbers.push_back(number);
    std::sort(numbers.begin(), numbers.end());
    for (uint64_t number : numbers) {
        uint64_t address = number * kPageSize;
        bool inRam = false;
        // The page [address, address+kPageSize-1] is saved whole if it overlaps any RAM window
        // [base, base+size-1] at all. Comparing with size-1 and kPageSize-1 keeps both ends from
        // overflowing at the top of the address space.
        for (const auto& [base, window] : windows_)
            if (!window.mmio && window.kind == MemoryKind::Ram && address <= base + (window.size - 1) &&
                base <= address + (kPageSize - 1))
                inRam = true;
        if (!inRam) continue;
        char head[8];
        // Byte i holds bits 8i to 8i+7 of the address (little endian), which LoadState reverses.
        for (int i = 0; i < 8; ++i) head[i] = static_cast<char>(address >> (8 * i));
        memory.append(head, 8);
        memory.append(reinterpret_cast<const char*>(pages_[number]->data()), kPageSize);
    }
    // ok is kept and the remaining files are still written, so one failure does not lose the
    // register or device state.
    bool ok = WriteWhole(dir / "memory.bin", memory, error);

    std::string cpu;
    char line[96];
    // One line per register, "msr CPU 0xINDEX 0xVALUE" or "cr ...", which LoadState reads back
    // with sscanf.
    for (uint32_t i = 0; i < processorCount_; ++i) {
        for (const auto& [index, value] : cpus_[i].msrs) {
            std::snprintf(line, sizeof line, "msr %u 0x%x 0x%" PRIx64 "\n", i, index, value);
            cpu += line;
        }
        for (const auto& [index, value] : cpus_[i].crs) {
            std::snprintf(line, sizeof line, "cr %u 0x%x 0x%" PRIx64 "\n", i, index, value);
            cpu += line;
        }
    }
    // WriteWhole comes before && ok so it runs even after an earlier failure.
    ok = WriteWhole(dir / "cpu.state", cpu, error) && ok;

    // The same operand order, so every stateful model gets its NAME.state file even after a failed
    // write.
    for (const auto& [name, model] : stateful_) ok = WriteWhole(dir / (name + ".state"), model->SaveState(), error) && ok;
    return ok;
}

// A missing file leaves that part of the machine as it is. A damaged file or line is reported
// through AddError and makes the result false, but the remaining files are still loaded.
bool Machine::LoadState(const std::string& folder, std::string* error) {
    std::lock_guard guard(lock_);
    std::filesystem::path dir(folder);
    bool ok = true;
    std::string data;

    if (ReadWholeFile(dir / "memory.bin", &data)) {
        // The file needs the magic and then whole records only. With the magic and two complete
        // records it passes; one byte short fails, and then no page at all is loaded.
        if (data.size() < sizeof kMemoryMagic || std::memcmp(data.data(), kMemoryMagic, sizeof kMemoryMagic) != 0 ||
            (data.size() - sizeof kMemoryMagic) % kPageRecord != 0) {
            AddError(error, "memory.bin is damaged; memory starts as built");
            ok = false;
        } else {
            for (size_t at = sizeof kMemoryMagic; at < data.size(); at += kPageRecord) {
                uint64_t address = 0;
                // Rebuilds the little-endian address that SaveState wrote.
                for (int i = 0; i < 8; ++i) address |= uint64_t{static_cast<uint8_t>(data[at + i])} << (8 * i);
                const auto* bytes = reinterpret_cast<const uint8_t*>(data.data() + at + 8);
                // Byte by byte into RAM only: a region may have shrunk since.
                for (uint64_t i = 0; i < kPageSize; ++i) {
                    uint64_t base;
                    // Each byte is checked on its own, so a page that now lies partly outside RAM
                    // restores only the bytes that are still in RAM.
                    const Window* window = Find(address + i, &base);
                    if (window && !window->mmio && window->kind == MemoryKind::Ram)
                        CopyPages(address + i, const_cast<uint8_t*>(bytes + i), 1, true);
                }
            }
        }
    }

    if (ReadWholeFile(dir / "cpu.state", &data)) {
        std::istringstream lines(data);
        std::string line;
        int number = 0;
        while (std::getline(lines, line)) {
            ++number;
            char kind[8];
            unsigned cpu;
            unsigned long long index, value;
            // %7s keeps the word within kind's eight bytes, and %llx also accepts the "0x" prefix.
            // A line with fewer than four fields, or with a CPU index at or past processorCount_,
            // is reported with its 1-based line number and skipped.
            if (std::sscanf(line.c_str(), "%7s %u %llx %llx", kind, &cpu, &index, &value) != 4 ||
                cpu >= processorCount_) {
                AddError(error, "cpu.state:" + std::to_string(number) + ": bad line");
                ok = false;
                continue;
            }
            // Only registers the machine has: the state may predate a profile change.
            auto& table = std::strcmp(kind, "msr") == 0 ? cpus_[cpu].msrs : cpus_[cpu].crs;
            // Words other than "msr" and "cr" are skipped silently, not reported.
            if (std::strcmp(kind, "msr") != 0 && std::strcmp(kind, "cr") != 0) continue;
            auto it = table.find(static_cast<uint32_t>(index));
            // Only an index already in the table is updated; the load never adds a register.
            if (it != table.end()) it->second = value;
        }
    }

    for (const auto& [name, model] : stateful_) {
        // A device without a state file keeps its current state.
        if (!ReadWholeFile(dir / (name + ".state"), &data)) continue;
        if (!model->LoadState(data)) {
            AddError(error, name + ".state is not recognised; the device starts as built");
            ok = false;
        }
    }
    return ok;
}

}  // namespace sim
