// The stand-in display library on its own: its description, its records, its
// checks of what callers hand it, forced results and the journal.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Displaylib.h"
#include "sim/Displaylibrary.h"

using namespace platform;

namespace {

std::string FullLibrary() { return std::string(TALV_PROGRAM_DIR) + "/atiadlxx.dll"; }

// The library, its control and a created context.
class StandIn : public ::testing::Test {
protected:
    // Each test builds its own sim::DisplayLibrary from that path.
    StandIn() : library_(FullLibrary()) {}

    template <class Fn>
    Fn Entry(const char* name) {
        // GetProcAddress yields null for a name the build does not export, and the cast checks
        // nothing, so Fn must match the entry's real signature.
        return reinterpret_cast<Fn>(GetProcAddress(library_.Module(), name));
    }

    // The pointer is dereferenced unchecked; ExportListsLeaveEntriesOut shows that each build it
    // loads has a control.
    sim::DisplayControl& Control() { return *library_.Control(); }

    void Load(const std::string& description) {
        std::string error;
        // A failing ASSERT inside this void helper ends only the helper, so a test that must stop
        // on a bad description has to use it before anything that depends on the description.
        ASSERT_TRUE(Control().Load(description, &error)) << error;
    }

    AdlContextHandle Context() {
        AdlContextHandle context = nullptr;
        auto create = Entry<Adl2MainControlCreate>("ADL2_Main_Control_Create");
        // The captureless lambda converts to the plain allocation callback the entry takes. EXPECT
        // rather than ASSERT lets the test go on, and the handle may then still be null.
        EXPECT_EQ(create([](int size) { return std::malloc(static_cast<size_t>(size)); }, 1, &context), ADL_OK);
        return context;
    }

    int Count(AdlContextHandle context) {
        // -1 survives if the entry writes nothing, and the entry's result code is ignored, so a
        // count of -1 shows the call failed.
        int count = -1;
        Entry<Adl2AdapterNumberOfAdaptersGet>("ADL2_Adapter_NumberOfAdapters_Get")(context, &count);
        return count;
    }

    int I2c(AdlContextHandle context, int index, ADLI2C request) {
        // The request is taken by value, so the entry works on this copy and the caller's record
        // is never changed.
        return Entry<Adl2DisplayWriteAndReadI2C>("ADL2_Display_WriteAndReadI2C")(context, index, &request);
    }

    // Owns the loaded module and its control for the fixture's lifetime.
    sim::DisplayLibrary library_;
};

// One refused description: name labels the test case, text is what Load is given, error is the
// exact message Load must report.
struct BadDescription {
    std::string name;
    std::string text;
    std::string error;
};

// gtest prints parameters through this overload, so failures show the case name instead of the raw
// strings.
void PrintTo(const BadDescription& c, std::ostream* out) { *out << c.name; }

class StandInDescription : public StandIn, public ::testing::WithParamInterface<BadDescription> {};

}  // namespace

TEST_P(StandInDescription, IsRefusedWithItsLineAndChangesNothing) {
    // A valid description with one adapter is in force first, so the count checked below can show
    // whether the refused load disturbed it.
    Load("card a pci=01:00.0\nadapter a\n");
    std::string error;
    EXPECT_FALSE(Control().Load(GetParam().text, &error));
    EXPECT_EQ(error, GetParam().error);
    // Still one adapter after the refusal: a description that fails on any line leaves the
    // previous one in force, not partly replaced.
    EXPECT_EQ(Count(Context()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, StandInDescription,
    ::testing::Values(
        BadDescription{"statement", "card a pci=01:00.0\nslot a\n", "line 2: unknown statement 'slot'"},
        BadDescription{"nolocation", "card a name=x\n", "line 1: card a has no pci location"},
        BadDescription{"device", "card a pci=01:20.0\n", "line 1: bad card option 'pci=01:20.0'"},
        BadDescription{"function", "card a pci=01:00.8\n", "line 1: bad card option 'pci=01:00.8'"},
        BadDescription{"number", "card a pci=01:00.0 subsystem=0x1G\n", "line 1: bad card option 'subsystem=0x1G'"},
        BadDescription{"twice", "card a pci=01:00.0\ncard a pci=02:00.0\n", "line 2: card a given twice"},
        BadDescription{"unknowncard", "# cards\n\nadapter z\n", "line 3: adapter on unknown card z"},
        BadDescription{"quote", "card a pci=01:00.0 name=\"open\n", "line 1: unterminated quote"},
        BadDescription{"longtext", "card a pci=01:00.0 name=" + std::string(256, 'x') + "\n",
                       "line 1: bad card option 'name=" + std::string(256, 'x') + "'"},
        BadDescription{"result", "result ADL2_Overdrive_Caps\n", "line 1: result needs an entry and a code"}),
    [](const auto& info) { return info.param.name; });

TEST_F(StandIn, ListsLogicalAdaptersInDescriptionOrder) {
    // Card b's "0c:1f.7" is read as hexadecimal bus 0x0C, device 0x1F, function 7. Card a is named
    // by three adapter statements in all, two of them on card a.
    Load("card a pci=03:00.0 vendor=0x1002 device=0x731F subsystem=0x50411849 name=\"Card with spaces\" # comment\n"
         "card b pci=0c:1f.7 udid=MY-UDID\n"
         "adapter a\nadapter b\nadapter a\n");
    AdlContextHandle context = Context();
    ASSERT_EQ(Count(context), 3);
    // The buffer holds exactly three records, and its size goes to the entry in bytes.
    std::vector<AdapterInfo> infos(3);
    ASSERT_EQ(Entry<Adl2AdapterAdapterInfoGet>("ADL2_Adapter_AdapterInfo_Get")(
                  context, infos.data(), static_cast<int>(3 * sizeof(AdapterInfo))),
              ADL_OK);
    // 1572 is the size each record reports. The next test passes 1572 and 3144 as one and two
    // records' worth.
    EXPECT_EQ(infos[0].iSize, 1572);
    // Indices follow the order of the adapter statements, 0 to 2.
    EXPECT_EQ(infos[2].iAdapterIndex, 2);
    EXPECT_EQ(infos[0].iBusNumber, 3);
    EXPECT_EQ(infos[1].iBusNumber, 0x0C);
    EXPECT_EQ(infos[1].iDeviceNumber, 0x1F);
    EXPECT_EQ(infos[1].iFunctionNumber, 7);
    // Adapter 2 is the second logical adapter on card a, so it shares card a's bus 3.
    EXPECT_EQ(infos[2].iBusNumber, 3);
    EXPECT_EQ(infos[0].iVendorID, 0x1002);
    EXPECT_STREQ(infos[0].strAdapterName, "Card with spaces");
    // Without a udid option the UDID is built from vendor, device, subsystem and the pci location.
    // Card b's udid option replaces this whole string.
    EXPECT_STREQ(infos[0].strUDID, "PCI_VEN_1002&DEV_731F&SUBSYS_50411849&REV_00_03&00&0");
    EXPECT_STREQ(infos[1].strUDID, "MY-UDID");
}

TEST_F(StandIn, RefusesAnArrayTooSmallForTheAdapters) {
    // Two adapters on one card need two records.
    Load("card a pci=01:00.0\nadapter a\nadapter a\n");
    AdlContextHandle context = Context();
    std::vector<AdapterInfo> infos(2);
    auto get = Entry<Adl2AdapterAdapterInfoGet>("ADL2_Adapter_AdapterInfo_Get");
    // Room for one record when two adapters exist is a size error.
    EXPECT_EQ(get(context, infos.data(), 1572), ADL_ERR_INVALID_PARAM_SIZE);
    // Enough size with no buffer is a null-pointer error.
    EXPECT_EQ(get(context, nullptr, 3144), ADL_ERR_NULL_POINTER);
    // A null context is refused as not initialised before the buffer is looked at.
    EXPECT_EQ(get(nullptr, infos.data(), 3144), ADL_ERR_NOT_INIT);
}

TEST_F(StandIn, CallsNeedALiveContext) {
    Load("card a pci=01:00.0\nadapter a\n");
    int count = 0;
    auto number = Entry<Adl2AdapterNumberOfAdaptersGet>("ADL2_Adapter_NumberOfAdapters_Get");
    // Without a created context even the adapter count is refused.
    EXPECT_EQ(number(nullptr, &count), ADL_ERR_NOT_INIT);
    AdlContextHandle context = Context();
    // LiveContexts counts contexts created and not yet destroyed.
    EXPECT_EQ(Control().LiveContexts(), 1);
    auto destroy = Entry<Adl2MainControlDestroy>("ADL2_Main_Control_Destroy");
    EXPECT_EQ(destroy(context), ADL_OK);
    // A second destroy of the same handle is refused, not repeated.
    EXPECT_EQ(destroy(context), ADL_ERR_NOT_INIT);
    // A destroyed handle is refused like one never created.
    EXPECT_EQ(number(context, &count), ADL_ERR_NOT_INIT);
    EXPECT_EQ(Control().LiveContexts(), 0);

    AdlContextHandle none = nullptr;
    auto create = Entry<Adl2MainControlCreate>("ADL2_Main_Control_Create");
    // A null allocation callback is refused with its own code.
    EXPECT_EQ(create(nullptr, 1, &none), ADL_ERR_INVALID_CALLBACK);
}

// request is a whole ADLI2C record in field order; result is what the entry must return for it.
struct I2cCheck {
    const char* name;
    ADLI2C request;
    int result;
};

// Names the case in gtest output, as for BadDescription.
void PrintTo(const I2cCheck& c, std::ostream* out) { *out << c.name; }

class StandInI2c : public StandIn, public ::testing::WithParamInterface<I2cCheck> {};

TEST_P(StandInI2c, ChecksTheRecordBeforeTheBus) {
    // No I2C device is attached here, so only a request that passes every record check reaches the
    // bus, and there it fails.
    Load("card a pci=01:00.0\nadapter a\n");
    AdlContextHandle context = Context();
    ADLI2C request = GetParam().request;
    char data[8] = {};
    // The placeholder pointer is swapped for a writable local buffer, while a null pointer is kept
    // so the "nodata" case still tests null.
    if (request.pcData != nullptr) request.pcData = data;
    EXPECT_EQ(I2c(context, 0, request), GetParam().result);
}

// Only marks the data pointer as non-null in the cases below; the test swaps in its own buffer.
char kSomeData[1];

// Every case changes one field of the "nodevice" record. The first field at 40 instead of 32 is a
// size error. The cases named line0 and line9, an action of 3, a negative length, an address above
// one byte and null data are each refused before the bus. Only "nodevice" gets as far as the
// missing device and returns ADL_ERR.
INSTANTIATE_TEST_SUITE_P(
    Records, StandInI2c,
    ::testing::Values(I2cCheck{"nodevice", {32, 1, 0xD4, 0, 1, 100, 4, kSomeData}, ADL_ERR},
                      I2cCheck{"size", {40, 1, 0xD4, 0, 1, 100, 4, kSomeData}, ADL_ERR_INVALID_PARAM_SIZE},
                      I2cCheck{"line0", {32, 0, 0xD4, 0, 1, 100, 4, kSomeData}, ADL_ERR_INVALID_PARAM},
                      I2cCheck{"line9", {32, 9, 0xD4, 0, 1, 100, 4, kSomeData}, ADL_ERR_INVALID_PARAM},
                      I2cCheck{"action", {32, 1, 0xD4, 0, 3, 100, 4, kSomeData}, ADL_ERR_INVALID_PARAM},
                      I2cCheck{"negative", {32, 1, 0xD4, 0, 1, 100, -1, kSomeData}, ADL_ERR_INVALID_PARAM},
                      I2cCheck{"address", {32, 1, 0x1D4, 0, 1, 100, 4, kSomeData}, ADL_ERR_INVALID_PARAM},
                      I2cCheck{"nodata", {32, 1, 0xD4, 0, 1, 100, 4, nullptr}, ADL_ERR_NULL_POINTER}),
    [](const auto& info) { return std::string(info.param.name); });

// Stores what is written from the offset on and gives it back; counts the transfers it sees.
class Registers : public sim::I2cDevice {
public:
    // The & 0x1FF keeps every index inside the 512 bytes. offset + i can run past 255 into the
    // upper half, then wraps to 0 after 511.
    bool Write(uint8_t offset, const uint8_t* data, size_t length) override {
        // Every write and read adds one, so a test can tell whether a request reached the device.
        ++transfers;
        for (size_t i = 0; i < length; ++i) bytes[(offset + i) & 0x1FF] = data[i];
        return true;
    }
    // Reads mirror writes over the same wrapped indices, giving back whatever was stored.
    bool Read(uint8_t offset, uint8_t* data, size_t length) override {
        ++transfers;
        for (size_t i = 0; i < length; ++i) data[i] = bytes[(offset + i) & 0x1FF];
        return true;
    }
    // Zero-initialised, so a byte nobody wrote reads 0.
    uint8_t bytes[512]{};
    int transfers = 0;
};

TEST_F(StandIn, I2cTransfersAreCappedInLength) {
    Load("card a pci=01:00.0\nadapter a\n");
    auto device = std::make_shared<Registers>();
    // The device is attached on card a with 4 and 0xD4, the same values the requests below carry.
    ASSERT_TRUE(Control().Attach("a", 4, 0xD4, device));
    AdlContextHandle context = Context();
    // One byte longer than the cap, and filled with 0x5A so written bytes can be told from the
    // zeroed registers.
    std::vector<char> data(sim::kMaxI2cTransferSize + 1, 0x5A);

    // A transfer of exactly kMaxI2cTransferSize is accepted. Action 2 stores the bytes in the
    // device, so the last byte reads 0x5A.
    ASSERT_EQ(I2c(context, 0, ADLI2C{32, 4, 0xD4, 0, 2, 100, sim::kMaxI2cTransferSize, data.data()}), ADL_OK);
    EXPECT_EQ(device->bytes[sim::kMaxI2cTransferSize - 1], 0x5A);
    // Both actions 1 and 2 are checked against the cap.
    for (int action : {1, 2}) {
        // One byte over the cap is refused.
        EXPECT_EQ(I2c(context, 0, ADLI2C{32, 4, 0xD4, 0, action, 100, sim::kMaxI2cTransferSize + 1, data.data()}),
                  ADL_ERR_INVALID_PARAM);
        // So is a length of 1 << 30.
        EXPECT_EQ(I2c(context, 0, ADLI2C{32, 4, 0xD4, 0, action, 100, 1 << 30, data.data()}), ADL_ERR_INVALID_PARAM);
    }
    // Only the transfer at the cap was counted, so refused lengths are turned away before the
    // device sees them.
    EXPECT_EQ(device->transfers, 1) << "nothing longer reaches the bus";
}

TEST_F(StandIn, I2cOnAnUnknownAdapterIndexIsRefused) {
    Load("card a pci=01:00.0\nadapter a\n");
    char data[4] = {};
    // With one adapter, index 1 is out of range and is refused with the index error, not a bus
    // failure.
    EXPECT_EQ(I2c(Context(), 1, ADLI2C{32, 1, 0xD4, 0, 1, 100, 4, data}), ADL_ERR_INVALID_ADL_IDX);
}

TEST_F(StandIn, ForcedResultsRunOutAfterTheirCount) {
    // times=2 forces -5 on the next two calls to ADL2_Overdrive_Caps; od=8 on the card is what the
    // real answer reports.
    Load("card a pci=01:00.0 od=8\nadapter a\nresult ADL2_Overdrive_Caps -5 times=2\n");
    AdlContextHandle context = Context();
    auto caps = Entry<Adl2OverdriveCaps>("ADL2_Overdrive_Caps");
    int supported = 0, enabled = 0, version = 0;
    EXPECT_EQ(caps(context, 0, &supported, &enabled, &version), -5);
    EXPECT_EQ(caps(context, 0, &supported, &enabled, &version), -5);
    // The forced calls left version untouched.
    EXPECT_EQ(version, 0) << "a forced result does nothing else";
    // After two uses the forced result runs out and the real answer, version 8, comes back.
    EXPECT_EQ(caps(context, 0, &supported, &enabled, &version), ADL_OK);
    EXPECT_EQ(version, 8);

    // A count of -1 keeps the forced result for every call, as the three calls below show, until
    // ClearFaults removes it.
    Control().SetResult("ADL2_Overdrive_Caps", -1, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(caps(context, 0, &supported, &enabled, &version), -1);
    Control().ClearFaults();
    EXPECT_EQ(caps(context, 0, &supported, &enabled, &version), ADL_OK);
}

TEST_F(StandIn, EntriesItDoesNotCarryOutAnswerNotSupported) {
    using Unsupported = int (*)();
    // Called with no arguments through a bare int() pointer. The call succeeds because an entry
    // that does nothing answers ADL_ERR_NOT_SUPPORTED without looking at its arguments.
    auto speed = Entry<Unsupported>("ADL2_Adapter_Speed_Set");
    ASSERT_NE(speed, nullptr);
    // Clearing first makes the single call below the only journal record.
    Control().ClearJournal();
    EXPECT_EQ(speed(), ADL_ERR_NOT_SUPPORTED);
    auto journal = Control().Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].entry, "ADL2_Adapter_Speed_Set");
    EXPECT_EQ(journal[0].result, ADL_ERR_NOT_SUPPORTED);
}

TEST_F(StandIn, JournalKeepsTheMostRecentCalls) {
    using Unsupported = int (*)();
    auto refresh = Entry<Unsupported>("ADL2_Main_Control_Refresh");
    auto platform = Entry<Unsupported>("ADL2_Graphics_Platform_Get");
    Control().ClearJournal();
    // 70001 calls in all, more than the journal keeps.
    for (int i = 0; i < 70000; ++i) refresh();
    platform();
    auto journal = Control().Journal();
    // The journal stops at 65536 records and drops the oldest, so the last call is still the last
    // record.
    EXPECT_EQ(journal.size(), 65536u);
    EXPECT_EQ(journal.back().entry, "ADL2_Graphics_Platform_Get");
}

TEST(StandInVariants, ExportListsLeaveEntriesOut) {
    // Variant builds under TALV_DISPLAYLIB_VARIANTS each export a different list of entries.
    sim::DisplayLibrary none(std::string(TALV_DISPLAYLIB_VARIANTS) + "/no_adl/atiadlxx.dll");
    ASSERT_NE(none.Control(), nullptr) << "every build keeps its control";
    // The no_adl build exports neither the ADL2_ nor the ADL_ form of the create entry.
    EXPECT_EQ(GetProcAddress(none.Module(), "ADL2_Main_Control_Create"), nullptr);
    EXPECT_EQ(GetProcAddress(none.Module(), "ADL_Main_Control_Create"), nullptr);

    sim::DisplayLibrary several(std::string(TALV_DISPLAYLIB_VARIANTS) + "/several/atiadlxx.dll");
    // The several build leaves ADL2_AdapterX2_Caps out but keeps ADL2_Adapter_Speed_Set.
    EXPECT_EQ(GetProcAddress(several.Module(), "ADL2_AdapterX2_Caps"), nullptr);
    EXPECT_NE(GetProcAddress(several.Module(), "ADL2_Adapter_Speed_Set"), nullptr);
    // Nothing of the library's own workings is exported.
    EXPECT_EQ(GetProcAddress(several.Module(), "_ZN3sim12DisplayState8InstanceEv"), nullptr);
}

namespace {

// Holds its first transfer inside the library until a second call has entered it.
class HoldingDevice : public sim::I2cDevice {
public:
    // The control must outlive the device, since Write polls it.
    explicit HoldingDevice(sim::DisplayControl& control) : control_(control) {}
    bool Write(uint8_t, const uint8_t*, size_t) override {
        // The exchange lets only the very first write wait; every later write returns at once.
        if (!held_.exchange(true)) {
            // Tells the waiting test thread that the write is now inside the library.
            inside = true;
            while (control_.CallsInFlight() < 2) std::this_thread::yield();
        }
        return true;
    }
    bool Read(uint8_t, uint8_t* data, size_t length) override {
        // Reads give zeros of the requested length.
        std::memset(data, 0, length);
        return true;
    }
    // Atomic, because the test thread polls it while the first thread sets it.
    std::atomic<bool> inside{false};

private:
    sim::DisplayControl& control_;
    // Set by the first write so that no later write waits again.
    std::atomic<bool> held_{false};
};

class StandInContextThreads : public StandIn {
protected:
    // A write held inside the library on adapter 0 while `second` runs on another thread.
    void WhileAWriteIsHeld(AdlContextHandle context, const std::function<void()>& second) {
        // The device refers to this fixture's control, and its own held flag makes only the first
        // write wait.
        auto device = std::make_shared<HoldingDevice>(Control());
        // Attached on card a with 1 and 0x6C, matching the write request below.
        ASSERT_TRUE(Control().Attach("a", 1, 0x6C, device));
        char data[2] = {1, 2};
        // Action 2 reaches the device's Write. The first write waits there until the second
        // thread's call has entered the library. If the second callable makes no library call,
        // this thread never finishes.
        std::thread first([&] { EXPECT_EQ(I2c(context, 0, ADLI2C{32, 1, 0x6C, 0, 2, 100, 2, data}), ADL_OK); });
        while (!device->inside) std::this_thread::yield();
        // Started only once the write is held, so its call surely overlaps that write. Its call
        // brings CallsInFlight to 2, which releases the held write.
        std::thread other(second);
        // Both threads are joined before returning, so the data, device and captured references
        // outlive them.
        first.join();
        other.join();
    }
};

}  // namespace

TEST_F(StandInContextThreads, TwoCallsInOneContextAtOnceAreRecorded) {
    Load("card a pci=01:00.0\ncard b pci=02:00.0\nadapter a\nadapter b\n");
    // Overlaps outlive other resets, as the end of this test shows, so it starts from an empty
    // list.
    Control().ClearOverlaps();
    AdlContextHandle context = Context();
    // The count runs in the same context while the I2C write is held inside the library.
    WhileAWriteIsHeld(context, [&] { EXPECT_EQ(Count(context), 2); });
    std::vector<std::string> overlaps = Control().Overlaps();
    ASSERT_EQ(overlaps.size(), 1u);
    // An overlap is recorded as the later entry "during" the one already running.
    EXPECT_EQ(overlaps[0], "ADL2_Adapter_NumberOfAdapters_Get during ADL2_Display_WriteAndReadI2C");
    // Both calls have returned, so none is still counted.
    EXPECT_EQ(Control().CallsInFlight(), 0);
    // Only an explicit clear forgets them.
    Control().ClearJournal();
    // Neither clearing the journal nor loading a new description forgets recorded overlaps.
    Load("card a pci=01:00.0\n");
    EXPECT_EQ(Control().Overlaps().size(), 1u);
    Control().ClearOverlaps();
    EXPECT_TRUE(Control().Overlaps().empty());
}

TEST_F(StandInContextThreads, CallsInTwoContextsMayRunAtOnce) {
    Load("card a pci=01:00.0\ncard b pci=02:00.0\nadapter a\nadapter b\n");
    Control().ClearOverlaps();
    AdlContextHandle first = Context();
    AdlContextHandle second = Context();
    // Both calls are inside the library at once, since that is what released the write, but in
    // different contexts they record no overlap.
    WhileAWriteIsHeld(first, [&] { EXPECT_EQ(Count(second), 2); });
    EXPECT_TRUE(Control().Overlaps().empty());
}
