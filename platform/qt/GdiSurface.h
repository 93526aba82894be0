// Makers of the painter backend that need no window-library header: a
// surface over an engine image, a recorded picture, and the picture files.
#pragma once

#include "platform/Gdi.h"

#include <memory>
#include <string>

namespace gdi {

// A backend drawing on the image, which must keep its size while the
// backend lives. Drawing is done when the backend is flushed or destroyed.
std::unique_ptr<Backend> CreateImageBackend(Image& target);

// An empty recorded picture.
std::unique_ptr<Picture> CreatePicture();

// Decodes a picture file (BMP, PNG, JPEG, GIF and the other installed
// formats). The path is used as the bytes it is, with no re-encoding, and
// must name a regular file. Returns false with a reason: "open" when the
// file cannot be read, "format" when its content is not a picture.
bool LoadImageFile(const std::string& path, Image& out, std::string& reason);
bool LoadImageBytes(const std::string& bytes, Image& out);
// A picture compiled into the program (a resource name).
bool LoadImageResource(const std::string& name, Image& out);
// Encodes in the format named (BMP, PNG, JPG...) and replaces the file
// under the path's bytes through cc::files::ReplaceFile (a temporary file,
// synced, renamed). False when encoding or the replacement fails.
bool SaveImageFile(const Image& img, const std::string& path, const std::string& format);

// The picture on the clipboard; empty when there is none or no window
// application runs.
Image ClipboardImage();
// Puts a recorded picture on the clipboard, as a drawing other programs
// read (SVG) and as pixels of width x height; false when no window
// application runs.
bool SetClipboardPicture(const Picture& picture, int32_t width, int32_t height);

}  // namespace gdi
