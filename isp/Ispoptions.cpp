/*
 * Keeps one process-wide TIspOptions, built on first use; ResetIspOptions overwrites it with
 * defaults.
 */
#include "isp/Ispoptions.h"

TIspOptions& IspOptions() {
    static TIspOptions options;
    return options;
}

void ResetIspOptions() { IspOptions() = TIspOptions{}; }
