#pragma once
// Events of the kit's controls: an optional handler the owner binds; an
// unbound event is never raised.
#include <Qt>
#include <functional>

namespace kit {

template <typename... Args>
class Event {
public:
    Event() = default;
    template <typename F>
    Event& operator=(F&& handler) {
        handler_ = std::forward<F>(handler);
        return *this;
    }
    void Clear() { handler_ = nullptr; }
    bool IsBound() const { return static_cast<bool>(handler_); }
    // Raises the event when it is bound.
    void operator()(Args... args) const {
        if (handler_) handler_(args...);
    }

private:
    std::function<void(Args...)> handler_;
};

// A mouse event of a control: which button, where in the control.
struct MouseArgs {
    Qt::MouseButton button = Qt::NoButton;
    Qt::MouseButtons buttons = Qt::NoButton;
    int x = 0;
    int y = 0;
};

}  // namespace kit
