#pragma once
// The calling thread's last error code, with Windows numbers (2 file not found,
// 5 access denied, 1073 service exists, ...), and the system text for a code.
#include <cstdint>
#include <string>

namespace platform {

uint32_t GetLastError();
void SetLastError(uint32_t code);
// Maps an errno value to the Windows code callers test for.
uint32_t ErrorFromErrno(int err);
// The system text for `code`, ending with "\r\n" as system texts do; empty when
// there is none.
std::string SystemMessage(uint32_t code);

}  // namespace platform
