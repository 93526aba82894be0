// The picture formats of the map engine, registered into the platform's
// picture registry. The platform cannot call the engine, so the program's
// entry and the test main call RegisterEnginePictureFormats at start-up,
// before InitPictureFormats: the engine's formats (PNG) are then registered
// again by every later InitPictureFormats.
#pragma once

#include "platform/Picture.h"

void RegisterEnginePictureFormats();
// Registers every engine format into a registry (the list's registrar).
void RegisterEnginePictureFormatsIn(PictureRegistry& registry);
