// The list of the engine's picture formats. A new format is one
// Register<Name>PictureFormat function beside its codec and one line here.
#include "engine/raster/GisPictureFormats.h"

#define CC_ENGINE_PICTURE_FORMATS(X) \
  X(Png)

#define CC_DECLARE_FORMAT(name) void Register##name##PictureFormat(PictureRegistry& registry);
CC_ENGINE_PICTURE_FORMATS(CC_DECLARE_FORMAT)
#undef CC_DECLARE_FORMAT

void RegisterEnginePictureFormatsIn(PictureRegistry& registry) {
#define CC_REGISTER_FORMAT(name) Register##name##PictureFormat(registry);
  CC_ENGINE_PICTURE_FORMATS(CC_REGISTER_FORMAT)
#undef CC_REGISTER_FORMAT
}

void RegisterEnginePictureFormats() {
  AddPictureFormatRegistrar(RegisterEnginePictureFormatsIn);
  RegisterEnginePictureFormatsIn(PictureFormats());
}
