#pragma once
#include <string>

std::string GetProcessPath();
// File name up to its first "."; empty when it has none.
std::string GetProcessName();
