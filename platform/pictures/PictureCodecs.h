// The per-format picture codecs behind Picture.h. Each decoder takes the
// whole file in memory, checks every size and offset before use, and throws
// EPictureError with a reason (the caller adds the file name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap24.h"
#include "platform/Picture.h"

namespace pictures {

[[noreturn]] void Fail(const std::string& reason);

// Refuses a picture over Bitmap24's caps, before anything is allocated.
void CheckPictureSize(int64_t width, int64_t height);

// The whole file; throws EPictureError when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// Up to `count` bytes from the start of the file; false when it cannot be opened.
bool ReadFileHead(const std::string& path, size_t count, std::vector<uint8_t>& head);

// Upper-case extension without its dot ("JPG"); empty when there is none.
std::string ExtensionOf(const std::string& path);

// Runs a decoder on a file, putting the file name in front of its errors.
Bitmap24 DecodeFile(const std::string& path, Bitmap24 (*decode)(const uint8_t*, size_t));

// Windows bitmap files.
Bitmap24 DecodeBmp(const uint8_t* data, size_t size);
bool ReadBmpSize(const uint8_t* data, size_t size, int& width, int& height);
// The 54 header bytes of a 24-bit bottom-up file for this bitmap; the rows
// follow, bottom row first, each padded to four bytes.
std::vector<uint8_t> BmpHeader24(const Bitmap24& bmp);

// JPEG through libjpeg.
Bitmap24 DecodeJpeg(const uint8_t* data, size_t size);
bool ReadJpegSize(const std::string& path, int& width, int& height);

// TIFF photographs through libtiff.
Bitmap24 DecodeTiff(const uint8_t* data, size_t size);
Bitmap24 LoadTiffFile(const std::string& path);
bool ReadTiffSize(const std::string& path, int& width, int& height);

// PNG, interim loader until the engine's codec takes the slot.
std::unique_ptr<TGraphic> NewInterimPngGraphic();
// Decodes PNG bytes into the interim graphic; throws EPictureError.
std::unique_ptr<TGraphic> DecodeInterimPng(const uint8_t* data, size_t size);
bool ReadPngSize(const uint8_t* data, size_t size, int& width, int& height);

}  // namespace pictures
