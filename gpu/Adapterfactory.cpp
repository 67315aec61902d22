#include "gpu/Od7videoadapter.h"
#include "gpu/Od8videoadapter.h"
#include "gpu/Videoadapterbuilder.h"

IVideoAdapter* CreateOverdriveAdapter(int32_t overdriveVersion, int32_t adapterIndex) {
    switch (overdriveVersion) {
        case 7:
            return new TOD7VideoAdapter(adapterIndex);
        case 8:
            return new TOD8VideoAdapter(adapterIndex);
        default:
            return nullptr;
    }
}
