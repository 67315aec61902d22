// Cost of one driver request on the simulated machine: sealed (TalvDrv104, what
// the programs send) and plain (TalvDrv104n), each the PCI dword read that
// device detection starts with, carried out by the driver object.
//
// The sealed request is printed beside its floor: the same cryptographic work
// written directly on OpenSSL with everything set up once (the random bytes of
// one envelope in one draw, then re-keying AES-256-CBC both ways for the
// 40-byte clear text and its 48-byte cipher text). Both run in turns within
// one benchmark, so a busy machine weighs on both alike; "ratio" is
// sealed/floor (goal: at most 1.3). The argument says whether the sealed side
// may use the processor's AES instructions (1, the default) or only the
// general library (0), the path of processors without them.
//
// The random draw is a sealed request's 104 random bytes from the thread's
// pool, its refills from the kernel included; beside it the same draw from
// the crypto library's generator.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/Loaddriver.h"
#include "core/Readwrite.h"
#include "platform/Crypto.h"
#include "platform/Drvinterface.h"
#include "platform/Fileio.h"
#include "platform/Hardware.h"
#include "sim/Machine.h"
#include "sim/Pcifunction.h"

namespace {

// The service table and Windows folders of this run, removed at the end.
struct Setting {
    Setting() {
        std::string pattern = (std::filesystem::temp_directory_path() / "talvbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
        setenv("TALV_STATE_DIR", (dir + "/state").c_str(), 1);
        setenv("TALV_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
        auto smbus = std::make_shared<sim::BasicPciFunction>();
        smbus->SetIds(0x8086, 0xA123, 0x0C0500, 0x31);
        machine.AddPciFunction(0, 31, 4, smbus);
        platform::SetHardware(&machine);
    }
    ~Setting() {
        TReadWrite::FreeInstance();
        plain.reset();
        platform::SetHardware(nullptr);
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    sim::Machine machine;
    std::unique_ptr<TLoadDriver> plain;
};

Setting& Run() {
    static Setting setting;
    return setting;
}

double ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// The floor: what OpenSSL needs for one envelope's cryptography.
class RekeyFloor {
public:
    RekeyFloor()
        : cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)),
          seal_(EVP_CIPHER_CTX_new()),
          open_(EVP_CIPHER_CTX_new()) {
        ok_ = cipher_ != nullptr && seal_ != nullptr && open_ != nullptr &&
              EVP_EncryptInit_ex2(seal_, cipher_, nullptr, nullptr, nullptr) == 1 &&
              EVP_DecryptInit_ex2(open_, cipher_, nullptr, nullptr, nullptr) == 1;
        std::memcpy(key_.data(), "7A3F09C1E5B84D62A91C0F57D3E8B4A6", key_.size());
        clear_.fill(0x3C);
    }
    ~RekeyFloor() {
        EVP_CIPHER_CTX_free(open_);
        EVP_CIPHER_CTX_free(seal_);
        EVP_CIPHER_free(cipher_);
    }
    RekeyFloor(const RekeyFloor&) = delete;
    RekeyFloor& operator=(const RekeyFloor&) = delete;

    // One envelope's worth; false when a step failed or the text did not come back.
    bool Once() {
        uint8_t packet[platform::envelope::kSize];
        if (!ok_ || RAND_bytes(packet, sizeof(packet)) != 1) return false;
        std::memcpy(key_.data() + platform::envelope::kKeyPartPosition, packet + platform::envelope::kKeyPartOffset,
                    platform::envelope::kKeyPartSize);
        const uint8_t* iv = packet + platform::envelope::kIvOffset;
        uint8_t cipher[64], back[64];
        int first = 0, last = 0;
        if (EVP_EncryptInit_ex2(seal_, nullptr, key_.data(), iv, nullptr) != 1 ||
            EVP_EncryptUpdate(seal_, cipher, &first, clear_.data(), static_cast<int>(clear_.size())) != 1 ||
            EVP_EncryptFinal_ex(seal_, cipher + first, &last) != 1)
            return false;
        const int cipherLength = first + last;
        if (EVP_DecryptInit_ex2(open_, nullptr, key_.data(), iv, nullptr) != 1 ||
            EVP_DecryptUpdate(open_, back, &first, cipher, cipherLength) != 1 ||
            EVP_DecryptFinal_ex(open_, back + first, &last) != 1)
            return false;
        return first + last == static_cast<int>(clear_.size()) && back[0] == clear_[0];
    }

private:
    EVP_CIPHER* cipher_;
    EVP_CIPHER_CTX* seal_;
    EVP_CIPHER_CTX* open_;
    bool ok_ = false;
    std::array<uint8_t, platform::kDriverKeyLength> key_{};
    std::array<uint8_t, sizeof(platform::_ENVELOPE_PLAIN)> clear_{};
};

void BM_SealedRequest(benchmark::State& state) {
    Run();
    TReadWrite* rw = TReadWrite::GetInstance();
    if (rw->GetHandle() == platform::kInvalidHandleValue) {
        state.SkipWithError("driver not loaded");
        return;
    }
    RekeyFloor floor;
    if (!floor.Once() || rw->ReadPciDword(0, 31, 4, 0) != 0xA1238086u) {
        state.SkipWithError("the floor or the sealed request does not work");
        return;
    }
    platform::UseProcessorAes(state.range(0) != 0);
    constexpr int kTurn = 32;  // requests per turn, so reading the clock costs nothing
    double sealedNs = 0, floorNs = 0;
    bool ok = true;
    for (auto _ : state) {
        double at = ThreadCpuNs();
        for (int i = 0; i < kTurn; ++i) benchmark::DoNotOptimize(rw->ReadPciDword(0, 31, 4, 0));
        double now = ThreadCpuNs();
        sealedNs += now - at;
        at = now;
        for (int i = 0; i < kTurn; ++i) ok &= floor.Once();
        floorNs += ThreadCpuNs() - at;
    }
    platform::UseProcessorAes(true);
    if (!ok) state.SkipWithError("the floor failed");
    const double requests = static_cast<double>(state.iterations()) * kTurn;
    state.counters["sealed_ns"] = sealedNs / requests;
    state.counters["floor_ns"] = floorNs / requests;
    state.counters["ratio"] = floorNs > 0 ? sealedNs / floorNs : 0;
    state.counters["goal"] = 1.3;
    state.SetLabel(std::string(platform::UsesProcessorAes() && state.range(0) != 0 ? "processor AES" : "general library") +
                   ", per request; ratio = sealed/floor, goal at most 1.3");
}
BENCHMARK(BM_SealedRequest)->ArgName("processor_aes")->Arg(1)->Arg(0);

void BM_RandomDraw(benchmark::State& state) {
    auto crypto = platform::CreateKernelCrypto();
    std::array<uint8_t, 104> draw{};
    bool ok = true;
    for (auto _ : state) {
        ok &= crypto->GenRandom(draw.data(), draw.size());
        benchmark::DoNotOptimize(draw.data());
    }
    if (!ok) state.SkipWithError("a draw failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * draw.size()));
    state.SetLabel("one sealed request's random bytes");
}
BENCHMARK(BM_RandomDraw);

// The same draw from the crypto library's own generator (its per-thread
// private generator, seeded by the kernel), against which the pool is kept.
void BM_RandomDrawLibrary(benchmark::State& state) {
    std::array<uint8_t, 104> draw{};
    bool ok = true;
    for (auto _ : state) {
        ok &= RAND_priv_bytes(draw.data(), static_cast<int>(draw.size())) == 1;
        benchmark::DoNotOptimize(draw.data());
    }
    if (!ok) state.SkipWithError("a draw failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * draw.size()));
    state.SetLabel("one sealed request's random bytes, RAND_priv_bytes");
}
BENCHMARK(BM_RandomDrawLibrary);

void BM_PlainRequest(benchmark::State& state) {
    Setting& run = Run();
    if (!run.plain) run.plain = std::make_unique<TLoadDriver>(false, false, false, DriverBuild::TalvDrv104n);
    const platform::Handle device = run.plain->GetHandle();
    if (device == platform::kInvalidHandleValue) {
        state.SkipWithError("driver not loaded");
        return;
    }
    for (auto _ : state) {
        _PCI_REQUEST request{0, 31, 4, 0, 0, 0, 0xFFFFFFFF};
        uint32_t returned = 0;
        benchmark::DoNotOptimize(platform::DeviceIoControl(device, platform::IOCTL_READ_PCI_DWORD, &request,
                                                           sizeof(request), &request, sizeof(request), &returned,
                                                           nullptr));
        benchmark::DoNotOptimize(request.Value);
    }
}
BENCHMARK(BM_PlainRequest);

}  // namespace
