/*
 * Registers or removes the program as something started with the user's session, choosing the way
 * by OS type. Before Vista it uses TAdvReg's Run value, named after the process. Otherwise it uses
 * an autostart entry under the caller's name, written by SetLogonTask. The single instance is
 * created on first use.
 */
#include "core/Autorun.h"

#include "core/Advreg.h"
#include "core/Osversion.h"
#include "core/System.h"
#include "core/Talvprocess.h"
#include "platform/Autostart.h"

namespace {
TAutoRun* instance = nullptr;
}

TAutoRun* TAutoRun::GetInstance() {
    if (instance == nullptr) instance = new TAutoRun();
    return instance;
}

bool TAutoRun::BeforeVista() {
    // The whole code, architecture bits included: 33 and 34 take the logon form.
    uint32_t os = TOsVersion::GetInstance()->GetOsType(0xFFFF);
    return os == OsType::Unknown || os == OsType::Win9x || os == OsType::Nt5;
}

bool TAutoRun::Add(const std::string& name) {
    // On this path the name argument is ignored: the Run value is always named by
    // GetProcessName().
    if (BeforeVista()) return TAdvReg().AddRunValue(GetProcessName());
    return AddTask(name, GetExePath(), std::string(), std::string());
}

bool TAutoRun::AddTask(const std::string& name, const std::string& path, const std::string& arguments,
                       const std::string& user) {
    // Path, arguments and user are ignored here as well; only the process name and executable path
    // reach the Run value.
    if (BeforeVista()) return TAdvReg().AddRunValue(GetProcessName());
    return SetLogonTask(name, path, arguments, user);
}

bool TAutoRun::Remove(const std::string& name) {
    if (BeforeVista()) return TAdvReg().DeleteRunValue(GetProcessName());
    // An empty path makes SetLogonTask remove the entry without adding a new one.
    return SetLogonTask(name, std::string(), std::string(), std::string());
}

bool TAutoRun::SetLogonTask(const std::string& name, const std::string& path, const std::string& arguments,
                            const std::string& /*user: the entry always runs as the logged-on user*/) {
    // Deleted first, so the registered path follows the program file's location.
    if (!platform::RemoveAutostart(name)) return false;
    // An empty path means remove only, which is how Remove reaches this method.
    if (path.empty()) return true;
    platform::AutostartEntry entry{path, {}};
    // The arguments string goes in as a single element and is not split at spaces.
    if (!arguments.empty()) entry.arguments.push_back(arguments);
    return platform::AddAutostart(name, entry);
}
