// Explicit start-up and shut-down of the engine core. The program calls
// GisCoreInit once before it uses the engine (calling it again does
// nothing); it sets the catalogue's English defaults, takes the system's
// decimal separator as the first one number readers try, and creates the
// global password store.
#pragma once

void GisCoreInit();
void GisCoreDone();
bool GisCoreInitialized();
