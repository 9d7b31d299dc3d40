// Calls of the C interface that concern the system rather than one engine. The DPI of a
// monitor is answered per system, in system_<system>.cpp.

#include "tarvo_engine.h"

#include <iostream>

extern "C" {

// Output written while no console was attached leaves the streams in a failed state; once
// the host has reopened standard output and error the streams are usable again.
void TarvoEngineResyncOutputStreams(void) {
    std::cout.clear();
    std::cerr.clear();
    std::clog.clear();
}

// Qt's font database belongs to its platform layer, which offers no public reload and keeps
// no copy in the engine; there is nothing for the engine to drop.
void TarvoEngineReloadSystemFonts(TarvoEngineRef) {}

}  // extern "C"
