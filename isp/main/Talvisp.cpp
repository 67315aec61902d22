// TalvISP: updates the LED microcontrollers' firmware through their boot loader.
#include <string>
#include <vector>

#include "isp/Program.h"
#include "platform/Notice.h"
#include "platform/Timescale.h"

int main(int argc, char** argv) {
    platform::ScopedTimeScale timeScale;
    platform::SetNoticeSink(PassIspNotice);
    return TalvIspMain(std::vector<std::string>(argv, argv + argc));
}
