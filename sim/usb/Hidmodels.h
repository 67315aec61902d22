#pragma once
// The HID device models a profile's `hid` line can name, by kind. A model of
// a later device adds its row to the table in Hidmodels.cpp.
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sim/usb/Hidbus.h"

namespace sim {

// A fresh model of that kind; null for a kind nobody knows.
std::shared_ptr<HidModel> MakeHidModel(std::string_view kind);

// A fresh model of that kind made with a profile line's own attributes (those
// HidModelTakes names); null with `error` set when the kind is unknown or a
// value does not fit.
std::shared_ptr<HidModel> MakeHidModel(std::string_view kind, const std::map<std::string, std::string>& attributes,
                                       std::string* error);
// Whether the kind takes that attribute of its own.
bool HidModelTakes(std::string_view kind, std::string_view attribute);
// The input report length the kind's device has when a line does not say;
// 0 for the bus's default.
size_t HidModelReportSize(std::string_view kind);

}  // namespace sim
