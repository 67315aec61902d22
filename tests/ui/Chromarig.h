#pragma once
// Small helpers the Chroma, case and settings page tests share on top of the
// page rig.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Pagerig.h"
#include "devices/outside/Evaggraphics.h"
#include "devices/outside/Galaxmem.h"
#include "devices/outside/Patriotmem.h"
#include "devices/outside/Phisonssd.h"
#include "devices/outside/Uhmem.h"
#include "support/Testsupport.h"

namespace pagetest {

// Replaces the first `from` in the rig's settings file by `to`; call it before
// anything loads the settings.
inline void EditSettings(PageRig& rig, const std::string& from, const std::string& to) {
    std::string text = rig.SettingsText();
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(testsupport::WriteFile(rig.SettingsPath(), text));
}

// The element of the settings file that starts with `opening`, up to its end.
inline std::string SettingsElement(PageRig& rig, const std::string& opening) {
    const std::string text = rig.SettingsText();
    const size_t at = text.find(opening);
    if (at == std::string::npos) return "";
    const size_t end = text.find('>', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// Waits, without sleeping, until `done` holds.
template <typename Predicate>
bool Eventually(Predicate done) {
    for (int i = 0; i < 2'000'000; ++i) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

}  // namespace pagetest
