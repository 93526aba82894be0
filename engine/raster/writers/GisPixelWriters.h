// Installs the engine's raster writers (TIFF, PNG, JPEG, BMP) as the
// viewer's image export writers (ExportToImage, ExportToImageCapabilities).
// A header of its own, free of the viewer's, for the program's start-up.
#pragma once

void GisInstallPixelWriters();
