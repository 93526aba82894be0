/*
 * Starts the bundled libraries once; the flag is set only after the last step, so a step that
 * throws lets a later call run every step again.
 */
#include "app/ui/Startup.h"

#include "engine/coordsys/GisProjections.h"
#include "engine/core/GisCore.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisPictureFormats.h"
#include "platform/Picture.h"

void StartLibraries() {
  static bool started = false;
  if (started) return;
  RegisterEnginePictureFormats();
  InitPictureFormats();
  GisCoreInit();
  GisProjectionsInit();
  GisRegisterLayerFormats();
  started = true;
}
