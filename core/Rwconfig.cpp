/*
 * Keeps one lazily created settings record filled with fixed defaults; FreeInstance deletes it and
 * clears the pointer, so the next GetInstance rebuilds it with the defaults.
 */
#include "core/Rwconfig.h"

namespace {
TRwConfig* instance = nullptr;
}

TRwConfig* TRwConfig::GetInstance() {
    if (instance == nullptr) instance = new TRwConfig();
    return instance;
}

void TRwConfig::FreeInstance() {
    delete instance;
    instance = nullptr;
}

TRwConfig::TRwConfig() { SetDefaults(); }

TRwConfig::~TRwConfig() = default;

void TRwConfig::SetDefaults() {
    data_.EcCommandPort = 0x66;
    data_.EcDataPort = 0x62;
    data_.EcAddressSpace = 1;
    data_.IoApicAddress = 0xFEC00000;
    data_.Pm1aEventPort = 0x800;
    data_.SciInterrupt = 9;
}
