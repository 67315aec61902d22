#pragma once
// The running program's own path, folders and names. The program folder holds
// the program file; the program root is its parent. No folder ends with a separator.
#include <string>

std::string GetExePath();
std::string GetExeDir();
std::string GetRootDir();
std::string GetExeFileName();
std::string GetExeBaseName();
