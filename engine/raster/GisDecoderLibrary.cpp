/*
 * Loads a decoding library by name; a failed load raises the engine's file-read error naming the
 * library, with the system's reason appended.
 */
#include "engine/raster/GisDecoderLibrary.h"

std::unique_ptr<cc::DynamicLibrary> GisLoadDecoderLibrary(const std::string& name) {
  std::string error;
  std::unique_ptr<cc::DynamicLibrary> lib = cc::DynamicLibrary::Load(name, error);
  if (!lib) throw EGIS_Exception(GIS_RS_ERR_FILEREAD, name, 0, ", " + error);
  return lib;
}
