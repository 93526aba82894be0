// Start-up of the libraries the program carries, in the order they depend
// on each other. The program entry calls it once before it makes the
// application object; calling it again does nothing more.
#pragma once

// Picture formats (the engine's PNG codec holds the PNG entry), then the
// engine core (catalogue, separators, password store, the shared symbol
// list and the hooks through which parameter texts name symbols), then the
// datum lists and projections, then the layer formats.
void StartLibraries();
