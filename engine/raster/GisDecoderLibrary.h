// Decoding libraries the raster layers load at run time (platform/
// DynamicLibrary.h), with the engine's error: a library, or a function of
// it, that is missing raises the read error naming the library as the
// layers know it ("NCSEcw.dll"), the system's reason appended.
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "platform/DynamicLibrary.h"

std::unique_ptr<cc::DynamicLibrary> GisLoadDecoderLibrary(const std::string& name);

// Binds fn to the function of that name.
template <class F>
void GisBindDecoderFunction(const cc::DynamicLibrary& lib, const std::string& libraryName, F& fn,
                            const char* name) {
  fn = reinterpret_cast<F>(lib.Symbol(name));
  if (!fn) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, libraryName, 0, std::string(", no ") + name);
}
