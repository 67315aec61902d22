// The suite reads the process's log in many tests. The logger is made once
// per process, enabled or not by its first user: the capture is installed
// before any test runs, so a test that makes an SMBus object without looking
// at the log cannot leave the logger disabled for the tests after it.
#include "support/Testsupport.h"

namespace {

const bool captured = (testsupport::LogCapture(), true);

}  // namespace
