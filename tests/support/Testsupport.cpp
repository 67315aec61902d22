#include "support/Testsupport.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/Debugconsole.h"

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedStateDirs::ScopedStateDirs()
    : state_("TALV_STATE_DIR", dir_ / "state"), runtime_("TALV_RUNTIME_DIR", dir_ / "runtime") {}

platform::CaptureConsole& LogCapture() {
    static platform::CaptureConsole capture;
    static bool installed = [] {
        platform::SetConsole(&capture);
        TDebugConsole::GetInstance(true);
        return true;
    }();
    (void)installed;
    return capture;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace testsupport
