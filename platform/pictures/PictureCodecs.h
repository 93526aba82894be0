// The per-format picture codecs behind Picture.h. Each decoder takes the
// whole file in memory, checks every size and offset before use, and throws
// EPictureError with a reason (the caller adds the file name). Each format
// file ends with its registration function, listed in PictureFormats.cpp.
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
// Refuses a picture whose file is too small to hold it: `fileBytes` bytes
// can give at most cc::limits::MaxPicturePixelsPerByte pixels each, and as
// many bytes of decoded samples where a format's samples are wider than a
// byte a pixel (`sampleBytes`: the whole picture's, 0 when not known).
void CheckPixelsForBytes(int64_t width, int64_t height, uint64_t fileBytes,
                         uint64_t sampleBytes = 0);

// The picture code's one way from a path to bytes: a regular file, at most
// cc::limits::MaxPictureFileBytes long, read whole; or only its first
// `limit` bytes when a limit is given. Throws EPictureError.
std::vector<uint8_t> ReadPictureFile(const std::string& path, uint64_t limit = UINT64_MAX);

// Upper-case extension without its dot ("JPG"); empty when there is none.
std::string ExtensionOf(const std::string& path);
// The last part of a path, put in front of a reader's errors.
std::string FileName(const std::string& path);

// Windows bitmap files.
Bitmap24 DecodeBmp(const uint8_t* data, size_t size);
bool ReadBmpSize(const uint8_t* data, size_t size, int& width, int& height);
// The 54 header bytes of a 24-bit bottom-up file for this bitmap; the rows
// follow, bottom row first, each padded to four bytes.
std::vector<uint8_t> BmpHeader24(const Bitmap24& bmp);

// JPEG through libjpeg, decoded straight into the bitmap's rows.
Bitmap24 DecodeJpeg(const uint8_t* data, size_t size);
bool ReadJpegSize(const uint8_t* data, size_t size, int& width, int& height);
// A JPEG of the bitmap at quality 1..100, colour or grey; throws
// EPictureError with libjpeg's message.
std::vector<uint8_t> EncodeJpeg(const Bitmap24& image, int quality, bool gray);
// The same with the frame's number of components (1 for grey).
bool ReadJpegFrame(const uint8_t* data, size_t size, int& width, int& height, int& components);

// TIFF photographs through libtiff, fed from memory.
Bitmap24 DecodeTiff(const uint8_t* data, size_t size);
bool ReadTiffSize(const uint8_t* data, size_t size, int& width, int& height);

}  // namespace pictures
