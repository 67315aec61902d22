// TalvISP: updates the LED microcontrollers' firmware through their boot loader.
#include <cstdlib>
#include <string>
#include <vector>

#include "isp/Program.h"
#include "isp/Timescale.h"

int main(int argc, char** argv) {
    ScaledClock clock(TimeScaleFrom(std::getenv("TALV_TIME_SCALE")));
    platform::SetClock(&clock);
    const int code = TalvIspMain(std::vector<std::string>(argv, argv + argc));
    platform::SetClock(nullptr);
    return code;
}
