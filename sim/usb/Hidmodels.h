#pragma once
// The HID device models a profile's `hid` line can name, by kind. A model of
// a later device adds its row to the table in Hidmodels.cpp.
#include <memory>
#include <string_view>

#include "sim/usb/Hidbus.h"

namespace sim {

// A fresh model of that kind; null for a kind nobody knows.
std::shared_ptr<HidModel> MakeHidModel(std::string_view kind);

}  // namespace sim
