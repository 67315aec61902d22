#pragma once
// The hardware-access settings record owned through TReadWrite and filled by
// the ACPI reader. Nothing in the system reads the fields back.
#include <cstdint>

struct _RW_CONFIG_DATA {
    uint16_t EcCommandPort;
    uint16_t EcDataPort;
    uint8_t EcAddressSpace;
    uint32_t IoApicAddress;
    uint32_t LocalApicAddress;
    uint16_t Pm1aEventPort;
    uint32_t SciInterrupt;
    uint16_t PmTimerPort;
    uint16_t PmTimer32Bit;
    uint16_t SmiCommandPort;
    uint8_t AcpiEnableValue;
    uint8_t AcpiDisableValue;
    uint8_t S4BiosRequest;
    uint8_t PstateControl;
};

class TRwConfig {
public:
    // Created on the first call with the defaults.
    static TRwConfig* GetInstance();
    static void FreeInstance();

    TRwConfig();
    virtual ~TRwConfig();
    TRwConfig(const TRwConfig&) = delete;
    TRwConfig& operator=(const TRwConfig&) = delete;

    void SetDefaults();
    _RW_CONFIG_DATA* GetData() { return &data_; }

private:
    _RW_CONFIG_DATA data_{};
};
