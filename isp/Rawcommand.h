#pragma once
// The runs that do one fixed job: a raw command to a controller, the OLED
// controller's application brought up to a minimum version, the board
// controller's image from "ROM.bin" and "CFG.dat", and the firmware version
// check.
#include <cstdint>

bool SendRawCommand(const uint8_t* bytes, int count);
// The "/CMD" run after the common connection: the exit code.
int RunRawCommand();
bool UpdateOled();
bool UpdateMbImage();
// 0 when version and date match the expected texts, 1 otherwise.
int CheckFwVersion();
