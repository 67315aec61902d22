/*
 * Brings power and device events to their handlers on the UI thread. The constructor puts a read
 * notifier on each source that has a descriptor, and each activation calls Pump. Pump drains both
 * sources again and again until a pass finds nothing. While it runs, pumping_ blocks re-entry and
 * the notifiers are off; a scope guard restores both when it leaves.
 */
#include "ui/main/Systemeventpump.h"

#include <QSocketNotifier>

namespace {

// Null for a quiet source. The lambda holds the raw pump, which owns the notifier and so outlives
// it.
std::unique_ptr<QSocketNotifier> Notifier(int fd, TSystemEventPump* pump) {
    if (fd < 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [pump] { pump->Pump(); });
    return notifier;
}

}  // namespace

TSystemEventPump::TSystemEventPump(platform::PowerEvents* power, platform::DeviceEvents* devices,
                                   PowerHandler onPower, DeviceHandler onDevice)
    : power_(power), devices_(devices), onPower_(std::move(onPower)), onDevice_(std::move(onDevice)) {
    if (power_) powerNotifier_ = Notifier(power_->Fd(), this);
    if (devices_) deviceNotifier_ = Notifier(devices_->Fd(), this);
}

// Defined here, where QSocketNotifier is a complete type, because unique_ptr needs that to delete
// it.
TSystemEventPump::~TSystemEventPump() = default;

void TSystemEventPump::SetNotifiersEnabled(bool enabled) {
    if (powerNotifier_) powerNotifier_->setEnabled(enabled);
    if (deviceNotifier_) deviceNotifier_->setEnabled(enabled);
}

void TSystemEventPump::Pump() {
    if (pumping_) return;
    pumping_ = true;
    // A readable descriptor would wake a nested event loop over and over.
    SetNotifiersEnabled(false);
    struct Done {
        TSystemEventPump& pump;
        ~Done() {
            pump.pumping_ = false;
            pump.SetNotifiersEnabled(true);
        }
    } done{*this};
    // Repeats until a whole pass hands out nothing, since more events may arrive while the
    // handlers run.
    for (bool any = true; any;) {
        any = false;
        if (power_) {
            for (platform::PowerEvent event : power_->Take()) {
                any = true;
                if (onPower_) onPower_(event);
                // SuspendReady follows each suspend even when no power handler is set.
                if (event == platform::PowerEvent::Suspend) power_->SuspendReady();
            }
        }
        if (devices_) {
            for (const platform::DeviceEvent& event : devices_->Take()) {
                any = true;
                if (onDevice_) onDevice_(event);
            }
        }
    }
}
