#include "sim/usb/Hidmodels.h"

#include <functional>
#include <utility>

namespace sim {

namespace {

struct Kind {
    std::string_view name;
    std::function<std::shared_ptr<HidModel>()> make;
};

const Kind kKinds[] = {
    {"echo", [] { return std::make_shared<HidEchoModel>(); }},
    {"silent", [] { return std::make_shared<HidSilentModel>(); }},
};

}  // namespace

std::shared_ptr<HidModel> MakeHidModel(std::string_view kind) {
    for (const Kind& k : kKinds)
        if (k.name == kind) return k.make();
    return nullptr;
}

}  // namespace sim
