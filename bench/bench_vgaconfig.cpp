// What the video-card settings file costs on a first start with two cards: the
// preferences of a new "TalvISP.ini", the adapter list, the two new sections of
// 45 keys and the builder's save of both records with their defaults, on a real
// disk (every save is a temporary file, synced and renamed).
//
// "KeyByKey" writes every key through the single-key path, one save each, as
// the file used to be written; "Sections" is what TVgaConfig does now (one
// save per section). Both give the same bytes, checked before timing.
// "Ratio" runs both, one after the other, and reports before_ms, after_ms and
// their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gpu/Vgaconfig.h"
#include "gpu/Videoadapterbuilder.h"
#include "platform/Inifile.h"

namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The two cards, and the defaults the builder fills in for each.
const TAdapterRegInfo kCards[] = {
    {3, "PCI_VEN_1002&DEV_731F&SUBSYS_04D41849&REV_C1_03&00&0", "Simulated graphics card"},
    {12, "PCI_VEN_1002&DEV_73BF&SUBSYS_0E3B1002&REV_C1_0C&00&0", "Simulated graphics card"},
};
constexpr int32_t kDefaults[][6] = {{1905, 1150, 875, 1350, 0, 95}, {1750, 750, 1000, 750, 0, 85}};

void FillDefaults(TCfgAdapterSetting* setting, const int32_t* defaults) {
    setting->UserGpuClock = defaults[0];
    setting->UserGpuVoltage = defaults[1];
    setting->UserMemClock = defaults[2];
    setting->UserMemVoltage = defaults[3];
    setting->FanMode = 0;
    for (auto& limits : setting->ProfileLimits) {
        limits[0] = defaults[4];
        limits[1] = defaults[5];
    }
}

// A record's 45 keys in the file's order.
KeyValues Keys(const TCfgAdapterSetting& s) {
    KeyValues keys = {{"Bus", std::to_string(s.Bus)},
                      {"UDID", s.UDID},
                      {"AdapterName", s.AdapterName},
                      {"TweakerMode", std::to_string(s.TweakerMode)},
                      {"UserGpuClock", std::to_string(s.UserGpuClock)},
                      {"UserGpuVoltage", std::to_string(s.UserGpuVoltage)},
                      {"UserMemClock", std::to_string(s.UserMemClock)},
                      {"UserMemVoltage", std::to_string(s.UserMemVoltage)},
                      {"FanMode", std::to_string(s.FanMode)}};
    for (int p = 0; p < kFanProfiles; ++p) {
        for (int k = 0; k < kFanCurvePoints; ++k) {
            std::string point = std::to_string(p) + "_" + std::to_string(k);
            keys.emplace_back("FanSpeed" + point, std::to_string(s.FanCurve[p][k][0]));
            keys.emplace_back("FanTemp" + point, std::to_string(s.FanCurve[p][k][1]));
        }
        keys.emplace_back("PowerLimit" + std::to_string(p), std::to_string(s.ProfileLimits[p][0]));
        keys.emplace_back("TempLimit" + std::to_string(p), std::to_string(s.ProfileLimits[p][1]));
    }
    return keys;
}

// A newly seen card's record, as TVgaConfig makes it.
TCfgAdapterSetting NewRecord(const TAdapterRegInfo& card) {
    constexpr int32_t curves[kFanProfiles][kFanCurvePoints][2] = {
        {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}},
        {{20, 50}, {20, 50}, {20, 50}, {20, 50}, {20, 50}},
        {{0, 50}, {20, 50}, {30, 70}, {60, 85}, {100, 90}},
    };
    TCfgAdapterSetting s;
    s.Bus = card.Bus;
    s.UDID = card.UDID;
    s.AdapterName = card.Name;
    s.TweakerMode = 1;
    s.UserGpuClock = s.UserGpuVoltage = s.UserMemClock = s.UserMemVoltage = s.FanMode = -1;
    for (int p = 0; p < kFanProfiles; ++p)
        for (int k = 0; k < kFanCurvePoints; ++k)
            for (int i = 0; i < 2; ++i) s.FanCurve[p][k][i] = curves[p][k][i];
    for (auto& limits : s.ProfileLimits) limits[0] = limits[1] = -1;
    return s;
}

class Files {
public:
    Files() {
        // Beside the benchmark, on the disk the programs' folder would be on.
        const char* base = std::getenv("TALV_BENCH_DIR");
        std::string pattern = std::string(base != nullptr ? base : ".") + "/bench_vgaconfig.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) std::abort();
        dir_ = std::filesystem::absolute(name.data()).string();
        config_ = TVgaConfig::GetInstance(dir_ + "/TalvISP.ini");
    }
    ~Files() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Batched() const { return dir_ + "/TalvISP.ini"; }
    std::string KeyByKey() const { return dir_ + "/keys.ini"; }
    TVgaConfig& Config() { return *config_; }

private:
    std::string dir_;
    TVgaConfig* config_;
};

Files& Env() {
    static Files files;
    return files;
}

// Every write as it used to reach the file: one save per key.
bool FirstStartKeyByKey(const std::string& path) {
    std::filesystem::remove(path);
    platform::IniFile ini(path);
    bool ok = ini.WriteInteger("Preferences", "Autorun", 0) && ini.WriteInteger("Preferences", "Minimize", 0) &&
              ini.WriteInteger("Preferences", "AutoApply", 0) && ini.WriteString("Preferences", "ActiveAdapter", "");
    ok = ini.EraseSection("Adapters") && ok;
    for (size_t i = 0; i < std::size(kCards); ++i)
        ok = ini.WriteString("Adapters", std::to_string(i), AdapterSectionName(kCards[i].Bus, kCards[i].UDID)) && ok;
    std::vector<TCfgAdapterSetting> records;
    for (const TAdapterRegInfo& card : kCards) records.push_back(NewRecord(card));
    for (const TCfgAdapterSetting& record : records)
        for (const auto& [key, value] : Keys(record))
            ok = ini.WriteString(AdapterSectionName(record.Bus, record.UDID), key, value) && ok;
    for (size_t i = 0; i < records.size(); ++i) {
        FillDefaults(&records[i], kDefaults[i]);
        for (const auto& [key, value] : Keys(records[i]))
            ok = ini.WriteString(AdapterSectionName(records[i].Bus, records[i].UDID), key, value) && ok;
    }
    return ok;
}

// The same start through TVgaConfig: its preferences are saved as one section
// (as its constructor does), then the enumeration's registration.
bool FirstStartBySections(TVgaConfig& config, const std::string& path) {
    std::filesystem::remove(path);
    platform::IniFile ini(path);
    platform::IniFile::Batch batch(ini);
    bool ok = ini.WriteInteger("Preferences", "Autorun", 0) && ini.WriteInteger("Preferences", "Minimize", 0) &&
              ini.WriteInteger("Preferences", "AutoApply", 0) && ini.WriteString("Preferences", "ActiveAdapter", "");
    ok = batch.Commit() && ok;

    std::vector<std::unique_ptr<TAdapterRegInfo>> owned;
    TAdapterRegInfos list;
    for (const TAdapterRegInfo& card : kCards) {
        owned.push_back(std::make_unique<TAdapterRegInfo>(card));
        list.push_back(owned.back().get());
    }
    ok = config.LoadAdapters(&list) && ok;
    for (size_t i = 0; i < std::size(kCards); ++i) {
        TCfgAdapterSetting* setting = config.GetAdapterSetting(AdapterSectionName(kCards[i].Bus, kCards[i].UDID));
        if (setting == nullptr) return false;
        FillDefaults(setting, kDefaults[i]);
        config.SaveAdapterSetting(setting);
    }
    return ok;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both paths once: the same file, or no comparison worth making.
bool SameResult() {
    static const bool same = [] {
        bool ok = FirstStartKeyByKey(Env().KeyByKey()) && FirstStartBySections(Env().Config(), Env().Batched());
        return ok && Bytes(Env().KeyByKey()) == Bytes(Env().Batched());
    }();
    return same;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void KeyByKey(benchmark::State& state) {
    if (!SameResult()) return state.SkipWithError("the two paths write different files");
    for (auto _ : state)
        if (!FirstStartKeyByKey(Env().KeyByKey())) return state.SkipWithError("a write failed");
}

void Sections(benchmark::State& state) {
    if (!SameResult()) return state.SkipWithError("the two paths write different files");
    for (auto _ : state)
        if (!FirstStartBySections(Env().Config(), Env().Batched())) return state.SkipWithError("a write failed");
}

void Ratio(benchmark::State& state) {
    if (!SameResult()) return state.SkipWithError("the two paths write different files");
    double before = 0, after = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = FirstStartKeyByKey(Env().KeyByKey());
        auto t1 = std::chrono::steady_clock::now();
        ok = FirstStartBySections(Env().Config(), Env().Batched()) && ok;
        auto t2 = std::chrono::steady_clock::now();
        if (!ok) return state.SkipWithError("a write failed");
        before += Ms(t1 - t0);
        after += Ms(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["before_ms"] = before / n;
    state.counters["after_ms"] = after / n;
    state.counters["ratio"] = after > 0 ? before / after : 0;
}

BENCHMARK(KeyByKey)->Name("FirstStartTwoCards/KeyByKey")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Sections)->Name("FirstStartTwoCards/Sections")->Unit(benchmark::kMillisecond)->UseRealTime();
// A few rounds: one round of the key-by-key start already takes seconds.
BENCHMARK(Ratio)->Name("FirstStartTwoCards/Ratio")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
