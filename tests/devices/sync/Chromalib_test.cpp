// The stand-in Chroma broadcast library as the Chroma page loads it: its four
// entry points, the callback on the library's own thread, and broadcast
// colours travelling through the colour thread to the board and the memory.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "../outside/Outsidetest.h"
#include "Syncrig.h"
#include "devices/smbus/Talvledcontrol.h"
#include "devices/sync/Chromasetcolorthread.h"
#include "platform/Library.h"
#include "sim/chroma/Chromacontrol.h"

using synctest::SyncRig;

namespace {

using InitFn = int32_t (*)(sim::ChromaAppId);
using PlainFn = int32_t (*)();
using RegisterFn = int32_t (*)(sim::ChromaCallback);

// What the callback was given, and the colour thread it feeds.
struct Received {
    // Each test and the callback lock this mutex before touching any field below, because the
    // callback fills them on the library's thread while the test reads them on its own.
    std::mutex lock;
    std::vector<int32_t> types;
    std::vector<sim::ChromaColours> colours;
    // Overwritten by every callback, so it holds the thread of the most recent call only.
    std::thread::id thread;
    // When set, each colour payload is also stored into this colour thread. The test that sets it
    // clears it again under the lock before the thread is destroyed.
    ChromaSetColorThread* target = nullptr;
};
// A single global, because the library is handed a plain function pointer with no context; the
// Library constructor empties it so each test starts from nothing.
Received g_received;

// Records the type of every message; only type 1 with a non-null payload is read as colours. The
// answer is 0 for every call.
int32_t Callback(int32_t type, void* data) {
    std::lock_guard<std::mutex> guard(g_received.lock);
    g_received.types.push_back(type);
    g_received.thread = std::this_thread::get_id();
    if (type == 1 && data != nullptr) {
        sim::ChromaColours colours;
        // Copies sizeof(ChromaColours) bytes, so a type-1 payload must hold one full colour set.
        std::memcpy(colours.data(), data, sizeof colours);
        g_received.colours.push_back(colours);
        // StoreColors runs while the lock is held, so a test that clears target under the same
        // lock knows no call can still be reaching the thread.
        if (g_received.target != nullptr) g_received.target->StoreColors(colours.data());
    }
    return 0;
}

// Loads the library from the program folder and resolves its four entry points and the control
// entry; any that is missing stays null, and Complete() reports false, which every test asserts
// before using them.
class Library {
public:
    Library() : module_(platform::LoadLibrary((outsidetest::ProgramDir() + "/" + sim::kChromaLibraryFile).c_str())) {
        EXPECT_NE(module_, nullptr);
        init = reinterpret_cast<InitFn>(platform::GetProcAddress(module_, "Init"));
        unInit = reinterpret_cast<PlainFn>(platform::GetProcAddress(module_, "UnInit"));
        registerEvents = reinterpret_cast<RegisterFn>(platform::GetProcAddress(module_, "RegisterEventNotification"));
        unregisterEvents = reinterpret_cast<PlainFn>(platform::GetProcAddress(module_, "UnRegisterEventNotification"));
        auto entry = reinterpret_cast<sim::ChromaControlEntry>(platform::GetProcAddress(module_, sim::kChromaControlEntry));
        // The control interface comes from calling the extra entry point, and stays null when that
        // entry is absent.
        control = entry != nullptr ? entry() : nullptr;
        std::lock_guard<std::mutex> guard(g_received.lock);
        g_received.types.clear();
        g_received.colours.clear();
        g_received.target = nullptr;
    }
    // UnInit runs only if it was resolved. The scripted Init and registration answers are set back
    // to 0 before the module is freed.
    ~Library() {
        if (unInit != nullptr) unInit();
        if (control != nullptr) {
            control->SetInitResult(0);
            control->SetRegisterResult(0);
        }
        platform::FreeLibrary(module_);
    }
    bool Complete() const {
        return init != nullptr && unInit != nullptr && registerEvents != nullptr && unregisterEvents != nullptr &&
               control != nullptr;
    }

    InitFn init = nullptr;
    PlainFn unInit = nullptr;
    RegisterFn registerEvents = nullptr;
    PlainFn unregisterEvents = nullptr;
    sim::ChromaControl* control = nullptr;

private:
    platform::ModuleHandle module_;
};

const sim::ChromaAppId kAppId = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                                   0xF0, 0x01}};

}  // namespace

TEST(ChromaLibraryThreads, CallbackRunsOnTheLibrarysThreadOnlyWhileRegistered) {
    Library lib;
    ASSERT_TRUE(lib.Complete());
    // Init must succeed first: FailuresTheLibraryCanAnswer shows registration is refused before
    // it.
    ASSERT_EQ(lib.init(kAppId), 0);
    EXPECT_EQ(lib.control->ApplicationId()[0], 0x11);
    // Nothing registered yet: the broadcast is dropped.
    lib.control->Broadcast({1, 2, 3, 4, 5});
    lib.control->Flush();
    EXPECT_EQ(lib.control->Delivered(), 0u);

    ASSERT_EQ(lib.registerEvents(&Callback), 0);
    const sim::ChromaColours first = {0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0x654321};
    lib.control->Broadcast(first);
    // The types arrive as 1, 2, 1, but only one colour set is recorded, so this second type-1
    // message comes with no payload.
    lib.control->Message(2, false);
    lib.control->Message(1, true);
    lib.control->Flush();
    {
        std::lock_guard<std::mutex> guard(g_received.lock);
        EXPECT_EQ(g_received.types, (std::vector<int32_t>{1, 2, 1}));
        ASSERT_EQ(g_received.colours.size(), 1u);
        EXPECT_EQ(g_received.colours[0], first);
        // Proves the callback ran on a thread other than the test's own.
        EXPECT_NE(g_received.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(lib.unregisterEvents(), 0);
    lib.control->Broadcast(first);
    lib.control->Flush();
    // Still 3, the count from before unregistering: the last broadcast was not delivered.
    EXPECT_EQ(lib.control->Delivered(), 3u);
}

TEST(ChromaLibraryThreads, FailuresTheLibraryCanAnswer) {
    Library lib;
    ASSERT_TRUE(lib.Complete());
    EXPECT_NE(lib.registerEvents(&Callback), 0);  // not initialised
    lib.control->SetInitResult(0x80070005);
    // 0x80070005 does not fit in int32_t, so the signed answer is compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(lib.init(kAppId)), 0x80070005u);
    EXPECT_FALSE(lib.control->Initialised());
    lib.control->SetInitResult(0);
    ASSERT_EQ(lib.init(kAppId), 0);
    lib.control->SetRegisterResult(7);
    // The scripted answer 7 is passed through unchanged, and the library stays unregistered.
    EXPECT_EQ(lib.registerEvents(&Callback), 7);
    EXPECT_FALSE(lib.control->Registered());
}

TEST(ChromaLibraryThreads, ScriptedBroadcastsArriveAfterRegistration) {
    testsupport::TempDir dir;
    const std::string script = dir / "chroma.txt";
    // A comment line, two colour sets and one unparsable line; only the two sets arrive, in file
    // order, once registration is done.
    ASSERT_TRUE(testsupport::WriteFile(script, "# demo\n1 2 3 4 5\n0x10 0x20 0x30 0x40 0x50 after=1\nbad line\n"));
    // Set before Library is constructed, so the library sees the script path when it loads.
    testsupport::ScopedEnv env(sim::kChromaScriptVariable, script);
    Library lib;
    ASSERT_TRUE(lib.Complete());
    ASSERT_EQ(lib.init(kAppId), 0);
    ASSERT_EQ(lib.registerEvents(&Callback), 0);
    lib.control->Flush();
    std::lock_guard<std::mutex> guard(g_received.lock);
    EXPECT_EQ(g_received.colours, (std::vector<sim::ChromaColours>{{1, 2, 3, 4, 5}, {0x10, 0x20, 0x30, 0x40, 0x50}}));
}

TEST(ChromaLibraryThreads, BroadcastColoursReachTheBoardAndTheMemory) {
    SyncRig rig({"smbus.slave = 0x4E kingston\n"});
    TCOMPLedCtrl& hub = rig.Hub();
    ASSERT_TRUE(hub.Init());
    // The colour thread writes the board through this global; it is created over the rig's SMBus
    // here and deleted after the inner scope, once the thread and the library are gone.
    g_TalvLedControl = new TTalvLedControl(rig.Board().Smbus());
    EXPECT_TRUE(g_TalvLedControl->InitLedProperty());
    {
        ChromaSetColorThread thread(true, &hub);
        thread.MemType = comptype::Kingston;
        Library lib;
        ASSERT_TRUE(lib.Complete());
        {
            std::lock_guard<std::mutex> guard(g_received.lock);
            g_received.target = &thread;
        }
        ASSERT_EQ(lib.init(kAppId), 0);
        ASSERT_EQ(lib.registerEvents(&Callback), 0);
        lib.control->Broadcast({0, 0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00});
        lib.control->Flush();
        // The callback only stored the values; this Pass writes them out.
        thread.Pass();
        // Four equal values paint everything with value one. Green sits in the middle byte, so
        // swapping red and blue leaves 0x00FF00 the same on the board and on the module.
        EXPECT_EQ(rig.Board().Mcu()->LedColour(7), 0x00FF00u);
        EXPECT_EQ(rig.Module<sim::SmbusKingstonModule>(0x4E)->Shown().rgb, 0x00FF00u);
        // Unregistered and flushed before target is cleared, so no late callback can write into
        // the thread after it is destroyed.
        lib.unregisterEvents();
        lib.control->Flush();
        std::lock_guard<std::mutex> guard(g_received.lock);
        g_received.target = nullptr;
    }
    delete g_TalvLedControl;
    g_TalvLedControl = nullptr;
}
