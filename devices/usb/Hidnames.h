#pragma once
// The names of a HID device's shared record and its lock, the one rule both
// programs use, so VantorixRGB and TalvISP reach the same objects for the
// same device.
//
// The base name is the device path with every character other than an ASCII
// letter or digit turned into "_" (letters keep their case). An object name
// is the base name followed by its suffix, at most 255 characters: a base too
// long for that keeps its first characters, then "_" and 16 hexadecimal digits
// of a hash of the whole base name, so distinct paths keep distinct names and
// both names of one path are shortened alike.
#include <cstddef>
#include <string>
#include <string_view>

constexpr const char* kHidMutexSuffix = "-5004780a-b256-43f3-88f5-1c1a798e40b3";
constexpr const char* kHidMemorySuffix = "-12d3688b-44c0-412a-85dd-5ebcfea9f503";
constexpr size_t kHidMaxObjectName = 255;

std::string HidShareBaseName(std::string_view devicePath);
std::string HidShareObjectName(std::string_view baseName, std::string_view suffix);
