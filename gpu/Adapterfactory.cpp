#include "gpu/Videoadapterbuilder.h"

// The Overdrive 7 adapter (TOD7VideoAdapter) and the Overdrive 8 adapter
// (TOD8VideoAdapter) are created here once they are part of the tree; until
// then no version has an adapter and the enumeration skips every index.
IVideoAdapter* CreateOverdriveAdapter(int32_t overdriveVersion, int32_t adapterIndex) {
    (void)overdriveVersion;
    (void)adapterIndex;
    return nullptr;
}
