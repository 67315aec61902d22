#pragma once
// Where the main window plugs into the program entry. The entry creates the
// window through a factory after the single-instance check and hands it the
// messages a later start sends.
#include <cstdint>
#include <functional>
#include <memory>

// The messages a later start sends to the running instance.
enum InstanceMessage : uint32_t { MsgClose = 0x819E, MsgRestore = 0x819F, MsgUninstall = 0x81A0 };

class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    // Shows the window when the message loop starts.
    virtual void ShowMainWindow() = 0;
    // A message from a later start; true when it was one of ours.
    virtual bool HandleInstanceMessage(uint32_t message) = 0;
};

using MainWindowFactory = std::function<std::unique_ptr<IMainWindow>()>;
