// The list of built-in picture formats, in the order the registry tries
// their content checks. A new format is one file in this folder ending with
// its Register<Name> function, and one line here.
#include "platform/pictures/PictureCodecs.h"

#define CC_PICTURE_FORMATS(X) \
  X(Bmp)                      \
  X(Jpeg)                     \
  X(Tiff)

namespace pictures {

#define CC_DECLARE_FORMAT(name) void Register##name(PictureRegistry& registry);
CC_PICTURE_FORMATS(CC_DECLARE_FORMAT)
#undef CC_DECLARE_FORMAT

void RegisterBuiltInFormats(PictureRegistry& registry) {
#define CC_REGISTER_FORMAT(name) Register##name(registry);
  CC_PICTURE_FORMATS(CC_REGISTER_FORMAT)
#undef CC_REGISTER_FORMAT
}

}  // namespace pictures
