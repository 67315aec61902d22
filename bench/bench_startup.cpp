// The main window's start-up: what the program itself spends beyond the
// waits the start-up must make, and the memory of the running program once
// it is idle.
//
// StartUp runs the whole window-shown event in process on the simulated
// first-generation board, on virtual time, so every mandated wait (launcher,
// five seconds, the detection dialog's pauses) passes at once and what is
// timed is the program's own work: goal below 150 ms of wall and CPU time.
// The singletons a start-up makes live for the process, so it runs once.
//
// IdleMemory starts the real program under talvsim, offscreen, waits for its
// window (real time: about ten seconds of mandated waits) and reads its
// resident memory: goal below 40 MB.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Benchenvironment.h"
#include "core/picture/Qtpicture.h"
#include "platform/Dialogs.h"
#include "platform/Hardware.h"
#include "platform/Hid.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Singleinstance.h"
#include "sim/Machine.h"
#include "sim/Profile.h"
#include "sim/usb/Hidbus.h"
#include "ui/kit/Windowops.h"
#include "ui/main/Mainform.h"
#include "ui/main/Mainwindowseam.h"

namespace fs = std::filesystem;

namespace {

// Process CPU time in milliseconds.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A program root of its own beside the built one: its program folder, theme
// and models, and a copy of the shipped settings.
std::string MakeRoot(const std::string& dir) {
    const fs::path built = fs::path(TALV_PROGRAM_DIR).parent_path();
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/Conf");
    for (const auto& entry : fs::directory_iterator(built / "bin"))
        fs::create_symlink(entry.path(), dir + "/bin/" + entry.path().filename().string());
    fs::create_directory_symlink(built / "Themes", dir + "/Themes");
    fs::create_directory_symlink(built / "Model", dir + "/Model");
    fs::copy_file(built / "Conf/VantorixRGB.xml", dir + "/Conf/VantorixRGB.xml");
    return dir;
}

void StartUp(benchmark::State& state) {
    bench::Environment env("bench_startup");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_startup";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    InstallQtPictureDecoder();
    const std::string root = MakeRoot(fs::temp_directory_path().string() + "/bench_startup_root." +
                                      std::to_string(getpid()));
    platform::SetModuleFileNameOverride(root + "/bin/VantorixRGB");

    sim::Profile profile;
    std::string error;
    if (!sim::ParseProfile(bench::ShippedProfile("gen1-intel.profile"), "gen1-intel", &profile, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto machine = sim::BuildMachine(profile);
    platform::SetHardware(machine.get());
    sim::HidConnection hid(machine->Hid());
    platform::SetHid(&hid);
    platform::DialogRecorder dialogs;
    platform::SetDialogService(&dialogs);
    kit::TWindowOpsRecorder windowOps;
    kit::SetWindowOps(&windowOps);

    // The child programs end at once: their own time is not the program's.
    TStartupServices services = TStartupServices::Default();
    services.runChild = [](const std::vector<std::string>&, const platform::StartOptions&, uint32_t,
                           const std::function<void()>&) {
        platform::ChildRun run;
        run.outcome = platform::ChildRun::Outcome::Exited;
        return run;
    };
    services.registerDeviceNotification = [](platform::DeviceClass) -> uint32_t { return 0; };

    std::unique_ptr<TMainForm> form;
    for (auto _ : state) {
        const uint64_t virtualStart = env.Clock().NowMs();
        const double cpuStart = CpuMs();
        const auto wallStart = std::chrono::steady_clock::now();
        form = std::make_unique<TMainForm>(TPageFactory::Default(), services);
        form->ShowMainWindow();
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wall / 1e3);
        state.counters["cpu_ms"] = CpuMs() - cpuStart;
        state.counters["wall_ms"] = wall;
        state.counters["mandated_waits_ms"] = static_cast<double>(env.Clock().NowMs() - virtualStart);
        state.counters["pages"] = static_cast<double>(form->PageMap().size());
    }
    state.SetLabel("goal: wall and CPU below 150 ms");
    form.reset();
    kit::SetWindowOps(nullptr);
    platform::SetDialogService(nullptr);
    platform::SetHid(nullptr);
    platform::SetHardware(nullptr);
    platform::SetModuleFileNameOverride("");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(StartUp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void IdleMemory(benchmark::State& state) {
    const std::string dir = fs::temp_directory_path().string() + "/bench_idle." + std::to_string(getpid());
    fs::create_directories(dir);
    setenv("TALV_STATE_DIR", (dir + "/state").c_str(), 1);
    setenv("TALV_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string shot = dir + "/window.png";
    setenv("TALV_SCREENSHOT", shot.c_str(), 1);
    for (auto _ : state) {
        auto run = platform::Process::Start({std::string(TALV_PROGRAM_DIR) + "/talvsim", "run", "--no-state",
                                             "gen1-intel", "--", std::string(TALV_PROGRAM_DIR) + "/VantorixRGB"});
        if (!run) {
            state.SkipWithError("talvsim did not start");
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!fs::exists(shot) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Idle: the start-up's timers have run.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const int program = bench::ChildOf(run->Pid());
        const long rss = program > 0 ? bench::RssKb(program) : 0;
        state.counters["rss_MB"] = static_cast<double>(rss) / 1024.0;
        platform::PostInstanceMessage("VantorixRGB", MsgClose);
        if (run->Wait(30000) != platform::WaitResult::Signaled) run->Terminate();
        if (rss == 0) state.SkipWithError("the program's window did not appear");
    }
    state.SetLabel("goal: below 40 MB");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}
BENCHMARK(IdleMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
