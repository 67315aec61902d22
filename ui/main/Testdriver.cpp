/*
 * Serves a test's command lines over a Unix socket by acting on the live main window.
 * FromEnvironment checks the socket's path and the listener's user, then Serve puts a read
 * notifier on the socket. ReadCommands gathers bytes into pending_ and posts ServeLines, which
 * cuts off each whole line, runs it through Execute and sends the reply back with a line end.
 * Execute splits the words, holds back most commands until SetStarted, and dispatches to helpers
 * that read or click the window through MainForm. A read or send failure, or an overlong line,
 * ends the connection through Disconnect, and the program keeps running.
 */
#include "ui/main/Testdriver.h"

#ifdef TALV_TEST_DRIVER

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "ui/kit/Combobox.h"
#include "ui/kit/Trackbar.h"
#include "ui/kit/Trayicon.h"
#include "ui/main/Mainform.h"
#include "ui/main/Testdriverreach.h"
#include "ui/pages/Titlepanel.h"

namespace testdriver {
namespace {

// The longest partial line kept while its line end is awaited; more than this without one ends the
// connection.
constexpr size_t kLongestLine = 4096;

// Indexed by tab number, so TabOf and TabName convert between a tab's number and the name used in
// commands and replies.
constexpr std::array<const char*, kPageTabCount> kTabNames = {"Onboard",   "VgaCard", "UsbHeader", "Kovrastar",
                                                              "Component", "Chroma",  "Sync",      "Setting"};

// -1 for a name not in the table; ClickTab turns that into an error.
int TabOf(const std::string& name) {
    for (size_t i = 0; i < kTabNames.size(); ++i)
        if (name == kTabNames[i]) return static_cast<int>(i);
    return -1;
}

// Any number outside the table, such as State's -1 for no page in front, reads "none".
std::string TabName(int tab) {
    return tab >= 0 && tab < kPageTabCount ? kTabNames[static_cast<size_t>(tab)] : "none";
}

// Splits on any whitespace, so repeated blanks and a trailing carriage return give no empty words.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool ToInt(const std::string& text, int* value) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Rejects an empty text, trailing characters ("12x"), an overflow flagged by errno, and
    // anything beyond plus or minus one million, so the cast to int cannot lose digits; "-1"
    // passes, as tray-pick needs.
    if (text.empty() || *end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

// A user's click at `at` of `control`: through the window, to whatever is
// there. The reply says when it did not reach the control.
std::string ClickReply(QWidget& control, QPoint at, const std::string& name, const std::string& done = "") {
    // ClickAt answers empty when the click reached the control, else the reason, which goes into
    // the error reply.
    const std::string why = ClickAt(control, at);
    if (!why.empty()) return "error " + name + " " + why;
    return done.empty() ? "ok" : "ok " + done;
}

// Null while no main window exists.
QWidget* PageInFront() { return MainForm ? MainForm->FrontPage() : nullptr; }

// The control named `name` the user can reach: on the page in front first,
// then on the title bar.
QWidget* FindControl(const std::string& name) {
    const QString wanted = QString::fromStdString(name);
    std::vector<QWidget*> scopes;
    if (QWidget* page = PageInFront()) scopes.push_back(page);
    if (MainForm && MainForm->Title()) scopes.push_back(MainForm->Title());
    // The page is searched before the title bar. In each, the scope itself counts when it bears
    // the name; otherwise findChildren searches every depth, and the first match visible within
    // the window wins.
    for (QWidget* scope : scopes) {
        if (scope->objectName() == wanted) return scope;
        for (QWidget* widget : scope->findChildren<QWidget*>(wanted))
            if (widget->isVisibleTo(MainForm)) return widget;
    }
    return nullptr;
}

std::string Ok(const std::string& text = "") { return text.empty() ? "ok" : "ok " + text; }
std::string Error(const std::string& text) { return "error " + text; }

// Always answers "ok" with space-separated key=value pairs, e.g. "ok started=1 window=shown
// front=Onboard tray=hidden box=none changes=none".
std::string State(bool started, const kit::TTrayHostRecorder& tray) {
    std::string reply = "started=" + std::string(started ? "1" : "0");
    reply += " window=" + std::string(MainForm && MainForm->isVisible() ? "shown" : "hidden");
    int front = -1;
    // front stays -1, printed as "none", when no mapped page is the one in front.
    if (MainForm)
        for (const auto& [tab, page] : MainForm->PageMap())
            if (page != nullptr && page == MainForm->FrontPage()) front = tab;
    reply += " front=" + TabName(front);
    reply += " tray=" + std::string(tray.Shown() ? "shown" : "hidden");
    // The modal box up now by its caption, blanks as "_"; "none" without one.
    QString box = "none";
    // A caption "Save changes" becomes "Save_changes", so the reply still splits on blanks.
    if (QWidget* modal = QApplication::activeModalWidget()) box = modal->windowTitle().replace(' ', '_');
    reply += " box=" + box.toStdString();
    reply += " changes=" + std::string(MainForm && MainForm->DeviceChangesPending() ? "pending" : "none");
    return Ok(reply);
}

std::string Tabs() {
    TTitlePanel* title = MainForm ? MainForm->Title() : nullptr;
    if (title == nullptr) return Error("no title bar");
    std::string reply;
    // Each tab in table order as NAME=shown,enabled. Visibility is judged relative to the title
    // panel, so the answer holds even while the window is hidden.
    for (int tab = 0; tab < kPageTabCount; ++tab) {
        const kit::TThemedImage* button = title->TabButton(tab);
        if (!reply.empty()) reply += ' ';
        reply += TabName(tab) + "=" + (button->isVisibleTo(title) ? "shown" : "hidden") + "," +
                 (button->isEnabled() ? "enabled" : "disabled");
    }
    return Ok(reply);
}

std::string Pages() {
    std::string reply;
    // Tabs mapped to a null page are skipped. MainForm is non-null here because Execute checks it
    // first.
    for (const auto& [tab, page] : MainForm->PageMap()) {
        if (page == nullptr) continue;
        if (!reply.empty()) reply += ' ';
        reply += TabName(tab);
    }
    return Ok(reply);
}

std::string ClickTab(const std::string& name) {
    const int tab = TabOf(name);
    TTitlePanel* title = MainForm->Title();
    // The name is checked before the title bar, so an unknown tab is reported as such even without
    // a title bar.
    if (tab < 0) return Error("no tab " + name);
    if (title == nullptr) return Error("no title bar");
    kit::TThemedImage* button = title->TabButton(tab);
    // A hidden or disabled tab is refused before any click is sent, so nothing lying beneath it
    // gets clicked.
    if (!button->isVisibleTo(title)) return Error("tab " + name + " is hidden");
    if (!button->isEnabled()) return Error("tab " + name + " is disabled");
    return ClickReply(*button, Middle(*button), "tab " + name);
}

std::string Controls() {
    QWidget* page = PageInFront();
    if (page == nullptr) return Error("no page in front");
    std::string reply;
    // Lists only named controls visible within the window, at any depth, in findChildren's order.
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || !widget->isVisibleTo(MainForm)) continue;
        if (!reply.empty()) reply += ' ';
        reply += widget->objectName().toStdString();
    }
    return Ok(reply);
}

std::string Shot(const std::string& path) {
    // Written aside and renamed, so a reader never sees half a picture.
    const std::string part = path + ".part.png";
    // The temporary name ends in .png and the format is also given explicitly; it sits beside
    // `path`, so the rename stays in the same folder.
    if (!MainForm->grab().save(QString::fromStdString(part), "PNG")) return Error("cannot write " + path);
    // On a failed rename the partial file is removed, so a failure leaves nothing behind.
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return Error("cannot write " + path);
    }
    return Ok();
}

// A click on the button of the box up now that reads `text` (its shortcut's
// mark aside), where a user's click lands on it.
std::string Press(const std::string& text) {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return Error("no box");
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
        // The ampersand that marks a shortcut is removed before comparing, so "&Cancel" matches
        // "Cancel". The first visible match decides, and a disabled one answers an error rather
        // than being skipped.
        if (!button->isVisible() || button->text().remove('&').toStdString() != text) continue;
        if (!button->isEnabled()) return Error(text + " is disabled");
        return ClickReply(*button, Middle(*button), text);
    }
    return Error("no button " + text);
}

// Where along the bar a click stands for `value`: the pixel whose position is
// nearest to it.
QPoint PlaceOnBar(const kit::TTrackBar& bar, int value) {
    // On an inverted bar the value is mirrored within the range: with Min 0 and Max 100, value 30
    // is sought as 70.
    const int wanted = bar.Inverted() ? bar.Max() + bar.Min() - value : value;
    // The longer side is taken as the bar's direction, and the scan runs along the middle of the
    // shorter side.
    const bool horizontal = bar.width() >= bar.height();
    const int length = horizontal ? bar.width() : bar.height();
    QPoint best(0, 0);
    int bestDistance = -1;
    // Every pixel is asked which position it stands for. The strict < keeps the first of equally
    // near pixels, and a bar of length 0 answers (0,0).
    for (int i = 0; i < length; ++i) {
        const QPoint at = horizontal ? QPoint(i, bar.height() / 2) : QPoint(bar.width() / 2, i);
        const int distance = std::abs(bar.PositionAt(at.x(), at.y()) - wanted);
        if (bestDistance < 0 || distance < bestDistance) {
            best = at;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

TTestDriver::TTestDriver() : tray_(std::make_unique<kit::TTrayHostRecorder>(true)) {
    // There is no desktop tray offscreen: the driver plays it.
    kit::SetTrayHost(tray_.get());
}

// The tray host is reset after Disconnect, so it never points at the recorder once tray_ is
// destroyed with the driver.
TTestDriver::~TTestDriver() {
    Disconnect();
    kit::SetTrayHost(nullptr);
}

std::string TTestDriver::CheckSocketPath(const std::string& path) {
    // A relative path, or one too long for sun_path with its terminator, is refused before the
    // file system is touched.
    if (path.empty() || path[0] != '/') return "not an absolute path";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "path too long";
    // The folder is everything before the last slash: "/a/s" gives "/a", while "/s" gives an empty
    // folder and is refused.
    const std::string folder = path.substr(0, path.find_last_of('/'));
    struct stat info{};
    // lstat does not follow a link, so a symbolic link in the folder's place fails the directory
    // test below.
    if (folder.empty() || ::lstat(folder.c_str(), &info) != 0) return "no folder " + folder;
    // The folder must be a directory owned by this user with no group or other permission bits set
    // at all.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return "folder " + folder + " is not this user's alone";
    return std::string();
}

std::unique_ptr<TTestDriver> TTestDriver::FromEnvironment() {
    const char* path = std::getenv(kVariable);
    // An empty value counts as unset: no driver and no message.
    if (path == nullptr || *path == '\0') return nullptr;
    const std::string why = CheckSocketPath(path);
    if (!why.empty()) {
        std::fprintf(stderr, "test driver: %s: %s\n", path, why.c_str());
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte stays zero from the zeroed address, and CheckSocketPath has already ensured
    // the path fits.
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t size = sizeof peer;
    // After the connect, SO_PEERCRED gives the listener's credentials. A short answer or another
    // user's uid closes the socket and gives null.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.uid != ::getuid()) {
        std::fprintf(stderr, "test driver: %s: no listener of this user\n", path);
        ::close(fd);
        return nullptr;
    }
    auto driver = std::make_unique<TTestDriver>();
    driver->Serve(fd);
    return driver;
}

void TTestDriver::Serve(int fd) {
    // A socket served before is closed first, and its unread bytes are dropped.
    Disconnect();
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // The notifier is owned by the driver, so the raw `this` in the lambda goes away together with
    // it.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadCommands(); });
}

void TTestDriver::Disconnect() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

void TTestDriver::ReadCommands() {
    char buffer[1024];
    // Non-blocking: a wake-up with nothing to read answers EAGAIN, EWOULDBLOCK or EINTR, which
    // leaves the connection alone; 0 means the peer has closed.
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        // The test went away: the program carries on as the user left it.
        Disconnect();
        return;
    }
    if (got < 0) return;
    pending_.append(buffer, static_cast<size_t>(got));
    // Without a line end the bytes wait for more; past kLongestLine without one, the connection
    // ends.
    if (pending_.find('\n') == std::string::npos) {
        if (pending_.size() > kLongestLine) Disconnect();
        return;
    }
    // Served as a posted event, as a user's input comes, not inside this
    // socket's notification: a box a click opens runs its own loop, and the
    // program's descriptors (signals, device events, this socket) must still
    // be heard there.
    QMetaObject::invokeMethod(notifier_.get(), [this] { ServeLines(); }, Qt::QueuedConnection);
}

void TTestDriver::ServeLines() {
    // fd_ is checked again on each turn because a command, or a nested loop it runs, may have
    // disconnected. Each line is removed from pending_ before it runs.
    for (size_t end; fd_ >= 0 && (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // A command that opens a box waits below the box's loop: the lines
        // behind it are served from there.
        if (pending_.find('\n') != std::string::npos)
            QMetaObject::invokeMethod(notifier_.get(), [this] { ServeLines(); }, Qt::QueuedConnection);
        // Execute may open a box whose loop serves the re-posted lines before this call returns;
        // this line's reply is then sent after theirs.
        const std::string reply = Execute(line) + "\n";
        for (size_t sent = 0; fd_ >= 0 && sent < reply.size();) {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. A send interrupted by a
            // signal is retried; any other failure, or a zero result, ends the connection.
            const ssize_t n = ::send(fd_, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Disconnect();
                return;
            }
            sent += static_cast<size_t>(n);
        }
    }
    // A leftover partial line longer than kLongestLine ends the connection here too.
    if (pending_.size() > kLongestLine) Disconnect();
}

std::string TTestDriver::Execute(const std::string& line) {
    const std::vector<std::string> words = Words(line);
    // A blank line gets an error reply rather than being ignored, so every line is answered.
    if (words.empty()) return Error("empty command");
    const std::string& command = words[0];
    // Order matters: without a window nothing is served, and only state, shot and press pass
    // before started_ is set.
    if (MainForm == nullptr) return Error("no window");
    if (command == "state" && words.size() == 1) return State(started_, *tray_);
    if (command == "shot" && words.size() == 2) return Shot(words[1]);
    if (command == "press" && words.size() == 2) return Press(words[1]);
    if (!started_) return Error("starting");
    if (command == "tabs" && words.size() == 1) return Tabs();
    if (command == "pages" && words.size() == 1) return Pages();
    if (command == "tab" && words.size() == 2) return ClickTab(words[1]);
    if (command == "controls" && words.size() == 1) return Controls();
    if (command == "tray" && words.size() == 1)
        return Ok("shown=" + std::string(tray_->Shown() ? "1" : "0") + " hint=" + tray_->Hint());
    if (command == "tray-pick" && words.size() == 2) {
        int tag = 0;
        if (!ToInt(words[1], &tag)) return Error("bad tag " + words[1]);
        return tray_->Activate(tag) ? Ok() : Error("no tray icon");
    }
    // click takes NAME or NAME X Y; pick, slide and spin take NAME and one number. Any other word
    // count falls through to "unknown command".
    if ((command == "click" && (words.size() == 2 || words.size() == 4)) ||
        ((command == "pick" || command == "slide" || command == "spin") && words.size() == 3)) {
        QWidget* control = FindControl(words[1]);
        if (control == nullptr) return Error("no control " + words[1]);
        // A disabled control is refused before any number is parsed.
        if (!control->isEnabled()) return Error(words[1] + " is disabled");
        std::vector<int> numbers;
        for (size_t i = 2; i < words.size(); ++i) {
            int n = 0;
            if (!ToInt(words[i], &n)) return Error("bad number " + words[i]);
            numbers.push_back(n);
        }
        if (command == "click")
            return ClickReply(*control, numbers.empty() ? Middle(*control) : QPoint(numbers[0], numbers[1]), words[1]);
        if (command == "slide") {
            auto* bar = dynamic_cast<kit::TTrackBar*>(control);
            if (bar == nullptr) return Error(words[1] + " is no track bar");
            // No done text is passed, so a successful click answers "ok" and the bar's resulting
            // value is added to it; an error reply passes through unchanged.
            const std::string reply = ClickReply(*bar, PlaceOnBar(*bar, numbers[0]), words[1], "");
            return reply == "ok" ? Ok("value=" + std::to_string(bar->Value())) : reply;
        }
        // The list and the edit's buttons open where the control is drawn.
        const std::string unreachable = WhyUnreachable(*control, Middle(*control));
        if (!unreachable.empty()) return Error(words[1] + " " + unreachable);
        if (command == "pick") {
            auto* combo = dynamic_cast<kit::TKitComboBox*>(control);
            if (combo == nullptr) return Error(words[1] + " is no combo box");
            // The index is checked against count, and the error quotes the word as it was given.
            if (numbers[0] < 0 || numbers[0] >= combo->count()) return Error("no item " + words[2]);
            combo->setCurrentIndex(numbers[0]);
            // setCurrentIndex alone does not emit activated, which Qt keeps for the user's picks,
            // so it is emitted here to run the same handlers.
            emit combo->activated(numbers[0]);
            return Ok(combo->currentText().toStdString());
        }
        auto* spin = dynamic_cast<kit::TKitSpinEdit*>(control);
        if (spin == nullptr) return Error(words[1] + " is no spin edit");
        // Steps one at a time toward the value, at most 1000 steps, and stops early when a step
        // leaves the value unchanged at the end of the range. The reply shows where it stopped:
        // asking for 50 in a box limited to 40 answers value=40.
        for (int guard = 0; spin->value() != numbers[0] && guard < 1000; ++guard) {
            const int before = spin->value();
            spin->stepBy(numbers[0] > before ? 1 : -1);
            if (spin->value() == before) break;  // at the end of its range
        }
        return Ok("value=" + std::to_string(spin->value()));
    }
    // The whole line is quoted, so a known command with the wrong number of words also lands here.
    return Error("unknown command " + line);
}

}  // namespace testdriver

#endif  // TALV_TEST_DRIVER
