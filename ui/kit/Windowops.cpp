/*
 * Carries out window requests through Qt, or records them for tests. WindowOps returns the
 * installed TWindowOps or a built-in Qt one, and SetWindowOps swaps it atomically. Each Qt
 * operation ignores null and acts on the widget's top-level window.
 */
#include "ui/kit/Windowops.h"

#include <QBitmap>
#include <QImage>
#include <QPixmap>
#include <QWindow>
#include <atomic>

namespace kit {
namespace {
std::atomic<TWindowOps*> g_ops{nullptr};
}

void TQtWindowOps::StartMove(QWidget* window) {
    if (window == nullptr) return;
    // A window without a native handle yet is not moved.
    if (QWindow* handle = window->window()->windowHandle()) handle->startSystemMove();
}

void TQtWindowOps::Minimize(QWidget* window) {
    if (window != nullptr) window->window()->showMinimized();
}

void TQtWindowOps::Restore(QWidget* window) {
    if (window == nullptr) return;
    QWidget* top = window->window();
    top->showNormal();
    // Raised and activated after showNormal, so the window also comes to the front.
    top->raise();
    top->activateWindow();
}

void TQtWindowOps::SetColorKey(QWidget* window, QColor key) {
    if (window == nullptr) return;
    QWidget* top = window->window();
    // The mask follows the window's painting at this moment; later changes need another call.
    const QImage painted = top->grab().toImage();
    if (painted.isNull()) return;
    // MaskInColor makes pixels of the key colour see-through and keeps all others.
    top->setMask(QBitmap::fromImage(painted.createMaskFromColor(key.rgb(), Qt::MaskInColor)));
}

std::vector<TWindowOpsRecorder::Request> TWindowOpsRecorder::Requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

void TWindowOpsRecorder::Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
}

void TWindowOpsRecorder::Add(Request request) {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.push_back(std::move(request));
}

TWindowOps& WindowOps() {
    static TQtWindowOps qt;
    TWindowOps* ops = g_ops.load();
    return ops != nullptr ? *ops : qt;
}

void SetWindowOps(TWindowOps* ops) { g_ops.store(ops); }

}  // namespace kit
