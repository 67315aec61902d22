#pragma once
// Brings the system's power and device-change broadcasts into the UI thread:
// a socket notifier on each source's descriptor calls Pump, which hands every
// waiting event to the main window's handlers. After the handler of a
// suspend returns, the power source is told the machine may sleep.
//
// A quiet source (descriptor -1) gets no notifier; the program runs on without
// it (the source itself said why, once). Tests raise events on the simulated
// machine and call Pump themselves, without spinning an event loop.
#include <functional>
#include <memory>

#include "platform/Systemevents.h"

class QSocketNotifier;

class TSystemEventPump {
public:
    using PowerHandler = std::function<void(platform::PowerEvent)>;
    using DeviceHandler = std::function<void(const platform::DeviceEvent&)>;

    // Sources are not owned and may be null; they outlive the pump.
    TSystemEventPump(platform::PowerEvents* power, platform::DeviceEvents* devices, PowerHandler onPower,
                     DeviceHandler onDevice);
    ~TSystemEventPump();
    TSystemEventPump(const TSystemEventPump&) = delete;
    TSystemEventPump& operator=(const TSystemEventPump&) = delete;

    // Hands over everything the sources hold now, power events first. A call
    // from inside a handler (a message box serving events) returns at once:
    // the outer call picks up what arrived meanwhile.
    void Pump();

    bool ListensToPower() const { return powerNotifier_ != nullptr; }
    bool ListensToDevices() const { return deviceNotifier_ != nullptr; }

private:
    void SetNotifiersEnabled(bool enabled);

    platform::PowerEvents* power_;
    platform::DeviceEvents* devices_;
    PowerHandler onPower_;
    DeviceHandler onDevice_;
    std::unique_ptr<QSocketNotifier> powerNotifier_;
    std::unique_ptr<QSocketNotifier> deviceNotifier_;
    bool pumping_ = false;
};
