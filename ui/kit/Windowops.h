#pragma once
// What the borderless main window asks of the window system: follow the mouse
// from the title bar, minimise, restore to the front, and see-through pixels
// of one key colour. One seam, so tests record the requests instead of moving
// windows on a screen that does not exist.
#include <QColor>
#include <QWidget>
#include <mutex>
#include <string>
#include <vector>

namespace kit {

class TWindowOps {
public:
    virtual ~TWindowOps() = default;
    // Lets the window system move the window with the mouse (the caption drag).
    virtual void StartMove(QWidget* window) = 0;
    virtual void Minimize(QWidget* window) = 0;
    // Shows the window again, unminimised, in front.
    virtual void Restore(QWidget* window) = 0;
    // Pixels of `key` in the window's own painting become see-through.
    virtual void SetColorKey(QWidget* window, QColor key) = 0;
};

// The window system's answers (Qt).
class TQtWindowOps final : public TWindowOps {
public:
    void StartMove(QWidget* window) override;
    void Minimize(QWidget* window) override;
    void Restore(QWidget* window) override;
    void SetColorKey(QWidget* window, QColor key) override;
};

// Tests: records every request, does nothing.
class TWindowOpsRecorder final : public TWindowOps {
public:
    struct Request {
        std::string op;  // "StartMove", "Minimize", "Restore", "SetColorKey"
        QWidget* window = nullptr;
        QColor key;
    };
    void StartMove(QWidget* window) override { Add({"StartMove", window, {}}); }
    void Minimize(QWidget* window) override { Add({"Minimize", window, {}}); }
    void Restore(QWidget* window) override { Add({"Restore", window, {}}); }
    void SetColorKey(QWidget* window, QColor key) override { Add({"SetColorKey", window, key}); }
    std::vector<Request> Requests() const;
    void Clear();

private:
    void Add(Request request);
    mutable std::mutex lock_;
    std::vector<Request> requests_;
};

// The process's window operations: the Qt ones unless a test installed others.
TWindowOps& WindowOps();
// Installs `ops` (not owned); nullptr restores the Qt ones.
void SetWindowOps(TWindowOps* ops);

}  // namespace kit
