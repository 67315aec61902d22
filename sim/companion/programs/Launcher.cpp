// The companion launcher's stand-in. What the real one does is outside the
// system; the main window only waits for it and reads its exit code, so this
// one ends with the code the machine's profile gives it (`launcher = exit=N`),
// or never ends (`launcher = hang`). Outside a simulated machine it does
// nothing and succeeds; a machine it cannot reach gives 255, the code of an
// unreadable exit.
#include "sim/companion/Companionports.h"
#include "sim/companion/programs/Machinelink.h"

int main() {
    bool simulated = false;
    auto machine = companion::ConnectMachine("LumenweaveLauncher", &simulated);
    if (!simulated) return 0;
    uint32_t code = 0, hangs = 0;
    if (!machine || !machine->PortRead(sim::kCompanionPortBase + sim::companion::kLauncherExit, 1, &code) ||
        !machine->PortRead(sim::kCompanionPortBase + sim::companion::kLauncherHangs, 1, &hangs))
        return 255;
    if (hangs == 1) companion::NeverEnd();
    return static_cast<int>(code & 0xFF);
}
