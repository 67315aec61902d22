#pragma once
// Start with the user's session: a Run value before Vista, a logon entry from
// Vista on (both end as autostart entries here).
#include <string>

class TAutoRun {
public:
    static TAutoRun* GetInstance();

    bool Add(const std::string& name);
    bool AddTask(const std::string& name, const std::string& path, const std::string& arguments,
                 const std::string& user);
    bool Remove(const std::string& name);
    bool SetLogonTask(const std::string& name, const std::string& path, const std::string& arguments,
                      const std::string& user);

private:
    static bool BeforeVista();
};
