#pragma once
// The stand-in of the Chroma broadcast library ("RzChromaBroadcastAPI.dll",
// built from this folder into the program folder), and how a test or a tool
// drives it.
//
// The library exports the four entry points the Chroma page loads: Init (the
// application's 16-byte id, by value; 0 on success), UnInit,
// RegisterEventNotification (the callback; 0 on success) and
// UnRegisterEventNotification. Like the real one it calls the callback on a
// thread of its own: message type 1 with a pointer to five 32-bit colour
// values (red in bits 0 to 7, green 8 to 15, blue 16 to 23).
//
// Broadcasts come from the control entry (tests) or, for demos under
// talvsim, from a script named by TALV_SIM_CHROMA, read at registration: one
// broadcast per line, five numbers (decimal or 0x-hexadecimal) and an
// optional pause in milliseconds before it ("after=MS"); '#' starts a
// comment. Messages made while no callback is registered are dropped.
#include <array>
#include <cstdint>

namespace sim {

using ChromaColours = std::array<uint32_t, 5>;

class ChromaControl {
public:
    // Queues a colour broadcast (message type 1) for the library's thread.
    virtual void Broadcast(const ChromaColours& colours) = 0;
    // Queues a message of another type, or one with a null data pointer.
    virtual void Message(int32_t type, bool nullData) = 0;
    // Blocks until every queued message was delivered or dropped.
    virtual void Flush() = 0;
    // What Init answers from now on (0: success).
    virtual void SetInitResult(int32_t result) = 0;
    // What RegisterEventNotification answers from now on (0: success).
    virtual void SetRegisterResult(int32_t result) = 0;
    virtual bool Initialised() const = 0;
    virtual bool Registered() const = 0;
    // Callbacks made so far.
    virtual uint64_t Delivered() const = 0;
    // The id the last successful Init was given.
    virtual std::array<uint8_t, 16> ApplicationId() const = 0;

protected:
    ~ChromaControl() = default;
};

using ChromaControlEntry = ChromaControl* (*)();
constexpr const char* kChromaControlEntry = "TalvSimChromaControl";
constexpr const char* kChromaLibraryFile = "RzChromaBroadcastAPI.dll";
constexpr const char* kChromaScriptVariable = "TALV_SIM_CHROMA";

// The callback and the id as the entry points take them.
using ChromaCallback = int32_t (*)(int32_t type, void* data);
struct ChromaAppId {
    uint8_t bytes[16];
};

}  // namespace sim
