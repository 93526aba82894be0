// Installs the database tile stores as the viewer's grid export and, for
// ".kvzps" paths, its image export (other paths go to the engine's raster
// writers). A header of its own, free of the viewer's, for the program's
// start-up.
#pragma once

void GisInstallPixelStoreWriters();
