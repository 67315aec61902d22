/*
 * Stands in for the main window's surroundings during start-up tests and records what it does as
 * one ordered list of strings. Trace gathers the captured log lines whose tag belongs to the
 * window or its dialogs, plus entries from the other doubles, and rewrites the program root to
 * "ROOT". TraceDialogs installs itself as the dialog service, and ChildPrograms hands out start-up
 * services whose child runs are played in-process against the simulated companion ports. The
 * recording pages note their creation, deletion and role calls. Every entry first syncs the
 * pending log lines, so log output and the other entries keep the order they happened in.
 */
#include "Mainwinrig.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/Hardware.h"
#include "sim/companion/Companionports.h"
#include "support/Testsupport.h"
#include "Placeholderpages.h"

namespace mainwintest {
namespace {

// The tags of the main window and its dialogs; other components' lines stay out.
const char* const kTags[] = {"TMainForm",  "CommandLine", "TDetectComponentForm", "TFirmwareUpdateForm",
                             "TALVUSBHEADER", "KOVRASTAR", "COMPONENT",           "COMPONENT Detect",
                             "CHROMA Detect", "ApplicationEvents1Message", "OnDeviceChange"};

// Strips only spaces, trailing first and then leading. Tabs and other whitespace stay.
std::string Trim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    return text;
}

// Keeps the text after the last '/', for example "/r/bin/wICPFLASH" gives "wICPFLASH". A path with
// no slash is returned whole.
std::string Base(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes one byte-wide value to the companion port at the given offset and passes on whether the
// write succeeded.
bool Out(uint16_t offset, uint32_t value) {
    return platform::GetHardware()->PortWrite(static_cast<uint16_t>(sim::kCompanionPortBase + offset), 1, value);
}

// The result starts at zero, and whether the read succeeded is not checked.
uint32_t In(uint16_t offset, unsigned width) {
    uint32_t value = 0;
    platform::GetHardware()->PortRead(static_cast<uint16_t>(sim::kCompanionPortBase + offset), width, &value);
    return value;
}

// A child that never ends: the bounded wait steps to its limit and kills it.
platform::ChildRun Hang(uint32_t limitMs, const std::function<void()>& onStep) {
    // Sleeps one child step at a time until the limit is reached, calling onStep after each sleep.
    // For example, a 100 ms limit with 30 ms steps sleeps four times (at 0, 30, 60 and 90). The
    // exit code 128 + 9 follows the shell convention for a process ended by signal 9.
    for (uint32_t waited = 0; waited < limitMs; waited += kChildStepMs) {
        platform::SleepMs(kChildStepMs);
        if (onStep) onStep();
    }
    platform::ChildRun run;
    run.outcome = platform::ChildRun::Outcome::TimedOut;
    run.exitCode = 128 + 9;
    return run;
}

platform::ChildRun Exited(uint32_t code) {
    platform::ChildRun run;
    run.outcome = platform::ChildRun::Outcome::Exited;
    run.exitCode = code;
    return run;
}

}  // namespace

// Reads only the captured lines from logSeen_ onward, so each line is taken in once.
void Trace::Sync() {
    const auto lines = testsupport::LogCapture().Lines();
    for (size_t i = logSeen_; i < lines.size(); ++i) {
        const std::string tag = Trim(lines[i].tag);
        // The power handler's lines have no tag.
        const bool power = tag.empty() && lines[i].text.find("S3/S4 Event") != std::string::npos;
        // Tags are compared after trimming. A line is dropped unless it is a power line or its tag
        // is one of kTags.
        if (!power && std::find(std::begin(kTags), std::end(kTags), tag) == std::end(kTags)) continue;
        std::string text = lines[i].text;
        // The step of 4 is the length of "ROOT", so the scan resumes after the inserted text. For
        // example, with root "/tmp/r", "/tmp/r/a.ini" becomes "ROOT/a.ini".
        for (size_t at = 0; (at = text.find(root_, at)) != std::string::npos; at += 4) text.replace(at, root_.size(), "ROOT");
        entries_.push_back("log " + tag + "|" + text);
    }
    // Marks every current line as seen, including the lines that were filtered out.
    logSeen_ = lines.size();
}

// Syncing first places any earlier log lines ahead of this entry.
void Trace::Add(const std::string& entry) {
    Sync();
    // Boxes name files of the program root too.
    std::string text = entry;
    for (size_t at = 0; (at = text.find(root_, at)) != std::string::npos; at += 4) text.replace(at, root_.size(), "ROOT");
    entries_.push_back(text);
}

// Returns a copy that includes the log lines written up to this call.
std::vector<std::string> Trace::Entries() {
    Sync();
    return entries_;
}

// Installs this object as the dialog service for its whole lifetime; the destructor removes it
// again. Only one instance should be alive at a time.
TraceDialogs::TraceDialogs(Trace& trace) : trace_(trace) { platform::SetDialogService(this); }
TraceDialogs::~TraceDialogs() { platform::SetDialogService(nullptr); }

// Every box gets kAnswerOk, whatever buttons the request asks for, and is kept in shown_ as well
// as traced.
int TraceDialogs::Show(const platform::DialogRequest& request) {
    shown_.push_back(request);
    trace_.Add("box " + request.caption + "|" + request.text);
    return platform::kAnswerOk;
}

ChildPrograms::ChildPrograms(Trace& trace, std::string rootDir) : trace_(trace), root_(std::move(rootDir)) {}

// Each lambda captures this, so the ChildPrograms object must outlive the services. The power and
// devices pointers and the error maps are read when a lambda is called, so a test may set them
// after calling Services().
TStartupServices ChildPrograms::Services() {
    TStartupServices services;
    services.runChild = [this](const std::vector<std::string>& argv, const platform::StartOptions& opts,
                               uint32_t limitMs, const std::function<void()>& onStep) {
        return Run(argv, opts, limitMs, onStep);
    };
    // Zero means the registration succeeded. Any class missing from notificationErrors registers.
    services.registerDeviceNotification = [this](platform::DeviceClass deviceClass) -> uint32_t {
        auto found = notificationErrors.find(deviceClass);
        return found == notificationErrors.end() ? 0 : found->second;
    };
    // The handle is traced before the error lookup, so a give-back that fails still appears in the
    // trace.
    services.unregisterDeviceNotification = [this](int handle) -> uint32_t {
        trace_.Add("unregister " + std::to_string(handle));
        auto found = unregisterErrors.find(handle);
        return found == unregisterErrors.end() ? 0 : found->second;
    };
    services.powerEvents = [this] { return power; };
    services.deviceEvents = [this] { return devices; };
    return services;
}

platform::ChildRun ChildPrograms::Run(const std::vector<std::string>& argv, const platform::StartOptions& opts,
                                      uint32_t limitMs, const std::function<void()>& onStep) {
    // Drops the "root/" prefix so the trace shows relative paths. For example, "/r/bin/x" with
    // root "/r" becomes "bin/x". argv.at(0) throws on an empty argv.
    std::string line = argv.at(0).rfind(root_ + "/", 0) == 0 ? argv[0].substr(root_.size() + 1) : argv[0];
    std::string args;
    // Joins the remaining arguments with single spaces. This joined string is also the key into
    // isp.
    for (size_t i = 1; i < argv.size(); ++i) args += (i > 1 ? " " : "") + argv[i];
    trace_.Add("run " + line + (args.empty() ? "" : " " + args));
    const std::string program = Base(argv[0]);
    // Options are stored by base name, so a later run of the same program overwrites the earlier
    // options.
    options[program] = opts;
    // The three flash-tool names differ only in the tool kind (1, 2 or 3) written to the port.
    if (program == "LumenweaveLauncher") return Launcher(limitMs);
    if (program == "wICPFLASH") return FlashTool(argv, 1, limitMs, onStep);
    if (program == "wICPFLASHADSB") return FlashTool(argv, 2, limitMs, onStep);
    if (program == "wICPFLASHADSBv2") return FlashTool(argv, 3, limitMs, onStep);
    if (program == "TalvISP") {
        auto found = isp.find(args);
        if (found != isp.end()) return Exited(found->second);
    }
    // An unknown program, or a TalvISP call whose arguments are not in isp, reports start error 2
    // with no exit.
    platform::ChildRun missing;
    missing.error = 2;
    return missing;
}

platform::ChildRun ChildPrograms::Launcher(uint32_t limitMs) {
    // The simulated profile decides through the ports whether the launcher hangs and what exit
    // code it gives. Only the low byte of the exit value is used.
    if (In(sim::companion::kLauncherHangs, 1) == 1) return Hang(limitMs, {});
    return Exited(In(sim::companion::kLauncherExit, 1) & 0xFF);
}

platform::ChildRun ChildPrograms::FlashTool(const std::vector<std::string>& argv, uint8_t kind, uint32_t limitMs,
                                            const std::function<void()>& onStep) {
    using namespace sim::companion;
    const std::string prefix = "/file=";
    // The tool accepts exactly one argument of the form "/file=NAME" with a non-empty NAME;
    // anything else exits with code 2.
    if (argv.size() != 2 || argv[1].rfind(prefix, 0) != 0 || argv[1].size() == prefix.size()) return Exited(2);
    // Clears the image, sends the file name one byte at a time, then writes the kind and the
    // program command. After the first failed write, && skips the writes that follow and the run
    // exits with code 1.
    bool sent = Out(kCommand, kClearImage);
    for (char c : argv[1].substr(prefix.size())) sent = sent && Out(kImageByte, static_cast<uint8_t>(c));
    sent = sent && Out(kToolKind, kind) && Out(kCommand, kProgram);
    if (!sent) return Exited(1);
    // The tool takes its time: the dialog sees a few wait steps.
    for (int step = 0; step < 3; ++step) {
        platform::SleepMs(kChildStepMs);
        if (onStep) onStep();
    }
    // Reading the command port gives the outcome: kProgrammed exits with 0, kHangs waits out the
    // limit, and any other value exits with 1.
    switch (In(kCommand, 1)) {
        case kProgrammed: return Exited(0);
        case kHangs: return Hang(limitMs, onStep);
        default: return Exited(1);
    }
}

// ---- Recording pages ----

namespace {

// Base for the role pages. It traces new, delete and ResizeUI, and holds the RecordingPages object
// so the answers can be read from it.
template <class Role>
class Recorder : public TPlaceholderPage, public Role {
public:
    Recorder(QWidget* owner, const std::string& pageClass, Trace& trace, RecordingPages& answers)
        : TPlaceholderPage(owner, pageClass), trace_(trace), answers_(answers) {
        Note("new");
    }
    ~Recorder() override { Note("delete"); }
    bool ResizeUI() override {
        Note("ResizeUI");
        return TPlaceholderPage::ResizeUI();
    }

protected:
    // Entries read "page CLASS.Call ARGS", where ARGS is already part of call.
    void Note(const std::string& call) const { trace_.Add("page " + PageClass() + "." + call); }
    Trace& trace_;
    RecordingPages& answers_;
};

class SyncRecorder final : public Recorder<ISyncPage> {
public:
    using Recorder::Recorder;
    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override {
        Note("SetMcuAdapters " + std::to_string(adapters.size()));
    }
    void SetMcuType(McuType type) override { Note("SetMcuType " + std::to_string(type)); }
    void InitCompSyncItems() override { Note("InitCompSyncItems"); }
    // The answers are read live from RecordingPages, so a test can change them between calls. Both
    // the held check and the syncing check report the single syncing flag.
    bool IsCompSync(CompChannel channel) const override { return answers_.syncedChannels.count(channel) != 0; }
    bool IsComponentTabHeld() const override { return answers_.syncing; }
    bool IsSyncing() const override { return answers_.syncing; }
    void StopCompSync(CompChannel channel) override {
        Note("StopCompSync " + std::to_string(channel));
        // Removing the channel makes later IsCompSync calls for it return false.
        answers_.syncedChannels.erase(channel);
    }
    void SetCompSyncSupport(bool supported, CompChannel channel) override {
        Note("SetCompSyncSupport " + std::to_string(supported) + " " + std::to_string(channel));
    }
    void SyncCompRestore() override { Note("SyncCompRestore"); }
    void AutoSync() override { Note("AutoSync"); }
    void ResumeSync() override { Note("ResumeSync"); }
};

class VgaRecorder final : public Recorder<IVgaPage> {
public:
    using Recorder::Recorder;
    void SetMcuAdapters(const std::vector<IMcuAdapter*>& adapters) override {
        Note("SetMcuAdapters " + std::to_string(adapters.size()));
    }
    void InitMcuAdapters() override { Note("InitMcuAdapters"); }
    void BackupAdapters() override { Note("BackupAdapters"); }
};

class UsbRecorder final : public Recorder<IUsbPage> {
public:
    using Recorder::Recorder;
    void RefreshDevices() override { Note("RefreshDevices"); }
    void S3TurnOff() override { Note("S3TurnOff"); }
    void ResumeS3TurnOn() override {
        Note("ResumeS3TurnOn");
        // Takes restoreSucceeds at the time of the call. Before any resume, LastRestoreSucceeded
        // returns false.
        restored_ = answers_.restoreSucceeds;
    }
    bool LastRestoreSucceeded() const override { return restored_; }

private:
    bool restored_ = false;
};

class ComponentRecorder final : public Recorder<IComponentPage> {
public:
    using Recorder::Recorder;
    void SetChannelSupport(bool supported, uint8_t channel) override {
        Note("SetChannelSupport " + std::to_string(supported) + " " + std::to_string(channel));
    }
    void RefreshChannel(uint8_t channel) override { Note("RefreshChannel " + std::to_string(channel)); }
};

class ChromaRecorder final : public Recorder<IChromaPage> {
public:
    // Unlike the sync answers, chromaLoads and chromaInits are copied when the page is built.
    // Changing them later does not affect a page that already exists.
    ChromaRecorder(QWidget* owner, const std::string& pageClass, Trace& trace, RecordingPages& answers)
        : Recorder(owner, pageClass, trace, answers), loads_(answers.chromaLoads), inits_(answers.chromaInits) {}
    void LoadChromaLibrary() override {
        Note("LoadChromaLibrary");
        // IsChromaLoaded stays false until LoadChromaLibrary has run.
        loaded_ = loads_;
    }
    bool IsChromaLoaded() const override { return loaded_; }
    bool ChromaInit() override {
        Note("ChromaInit");
        return inits_;
    }
    void ChromaSwitchOn() override { Note("ChromaSwitchOn"); }
    void ChromaResume() override { Note("ChromaResume"); }

private:
    bool loads_, inits_, loaded_ = false;
};

// A page with no role interface. It traces the same new, delete and ResizeUI entries that Recorder
// does.
class PlainRecorder final : public TPlaceholderPage {
public:
    PlainRecorder(QWidget* owner, const std::string& pageClass, Trace& trace, RecordingPages&)
        : TPlaceholderPage(owner, pageClass), trace_(trace) {
        trace_.Add("page " + PageClass() + ".new");
    }
    ~PlainRecorder() override { trace_.Add("page " + PageClass() + ".delete"); }
    bool ResizeUI() override {
        trace_.Add("page " + PageClass() + ".ResizeUI");
        return TPlaceholderPage::ResizeUI();
    }

private:
    Trace& trace_;
};

// The creator captures trace and answers by reference, so both must outlive every page it builds.
// Each call builds a new page.
template <class Page>
PageCreator Make(Trace& trace, const char* pageClass, RecordingPages& answers) {
    return [&trace, &answers, pageClass](QWidget* owner) -> TBasePanel* {
        return new Page(owner, pageClass, trace, answers);
    };
}


}  // namespace

RecordingPages::RecordingPages(Trace& trace) : trace_(trace) {}

// The two sync panels and the only-sync panel get sync recorders, the two VGA panels get VGA
// recorders, and the USB header and Compacta panels both get USB recorders.
TPageFactory RecordingPages::Factory() {
    TPageFactory f;
    f.TalvikLedPanel = Make<SyncRecorder>(trace_, "TTalvikLedPanel", *this);
    f.TalvikLedPanelv2 = Make<SyncRecorder>(trace_, "TTalvikLedPanelv2", *this);
    f.TalvVgaLedPanel = Make<VgaRecorder>(trace_, "TTalvVgaLedPanel", *this);
    f.TalvVgaNU121Panel = Make<VgaRecorder>(trace_, "TTalvVgaNU121Panel", *this);
    f.TalvUsbHeaderPanel = Make<UsbRecorder>(trace_, "TTalvUsbHeaderPanel", *this);
    f.TalvCompactaPanel = Make<UsbRecorder>(trace_, "TTalvCompactaPanel", *this);
    f.KovraLedPanel = Make<PlainRecorder>(trace_, "TKovraLedPanel", *this);
    f.ComponentPanel = Make<ComponentRecorder>(trace_, "TComponentPanel", *this);
    f.ChromaPanel = [this](QWidget* owner) -> TBasePanel* {
        return new ChromaRecorder(owner, "TChromaPanel", trace_, *this);
    };
    f.OnlySyncPanel = Make<SyncRecorder>(trace_, "TOnlySyncPanel", *this);
    f.SettingPanel = Make<PlainRecorder>(trace_, "TSettingPanel", *this);
    return f;
}

// Every recorder derives from TPlaceholderPage, so it answers with its class name; any other
// widget, or null, gives "".
std::string PageClassOf(const QWidget* page) {
    auto* placeholder = dynamic_cast<const TPlaceholderPage*>(page);
    return placeholder ? placeholder->PageClass() : "";
}

}  // namespace mainwintest
