#pragma once
// Where adapter objects read their card's PCI configuration dwords (identity at
// offset 0, subsystem at 0x2C). The programs read them through the raw hardware
// access object (ReadPciThroughReadWrite); until a reader is installed every
// read answers all ones, as a configuration read that finds no device does.
#include <cstdint>
#include <functional>

using TPciDwordReader = std::function<uint32_t(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset)>;

// An empty reader restores the default. Install it before the adapters are built.
void SetAdapterPciReader(TPciDwordReader reader);
uint32_t ReadAdapterPciDword(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);

// TReadWrite::GetInstance(false)->ReadPcieDword: the reader of both programs.
uint32_t ReadPciThroughReadWrite(uint8_t bus, uint8_t device, uint8_t function, uint16_t offset);
