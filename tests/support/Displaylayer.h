#pragma once
// The display layer's process-wide objects, the library binding, the adapter
// builder and the video-card settings, are built on the first call over the
// display library, cards and settings file the process has then, and kept.
// A test that reaches them holds this for its life: it starts from none (an
// earlier test may have built them over no library at all) and releases them
// at its end, so the next test never calls into a library that is gone or
// writes to a folder that was removed.
#include "gpu/Adl.h"
#include "gpu/Vgaconfig.h"
#include "gpu/Videoadapterbuilder.h"

namespace testsupport {

class ScopedDisplayLayer {
public:
    ScopedDisplayLayer() { Release(); }
    ~ScopedDisplayLayer() { Release(); }
    ScopedDisplayLayer(const ScopedDisplayLayer&) = delete;
    ScopedDisplayLayer& operator=(const ScopedDisplayLayer&) = delete;

private:
    // The builder first: its adapters call through the binding.
    static void Release() {
        TVideoAdapterBuilder::FreeInstance();
        TADL::FreeInstance();
        TVgaConfig::FreeInstance();
    }
};

}  // namespace testsupport
