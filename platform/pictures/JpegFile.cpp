// JPEG pictures through libjpeg with its default decoding (islow DCT, fancy
// upsampling), so pixels equal djpeg's. libjpeg reports errors by calling
// back into us; we leave its C frames with longjmp and throw only after
// the decompressor is destroyed.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/Limits.h"
#include "platform/pictures/PictureCodecs.h"

namespace pictures {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool eofSeen;    // the data ran out (libjpeg then supplies an end marker)
  bool failOnEof;  // the data running out now means scans are missing
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are silent, except that the image data ended early: a cut file
// is refused rather than shown with a grey bottom. The data running out
// alone is not enough for a single-scan file, since the decoder reads ahead
// and a file may lack only its end marker; it is the decoder then needing
// bits that are not there (it meets the end marker libjpeg supplies, or
// the file's own end marker after a cut scan). A file of several scans is
// read whole before any row comes out, and must not run out at all.
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) err->eofSeen = true;
  if ((cinfo->err->msg_code == JWRN_JPEG_EOF && err->failOnEof) ||
      cinfo->err->msg_code == JWRN_HIT_MARKER) {
    std::snprintf(err->message, sizeof err->message, "%s", "the file ends before the image data does");
    std::longjmp(err->jump, 1);
  }
}

extern "C" void JpegOutputMessage(j_common_ptr) {}

struct Progress {
  jpeg_progress_mgr pub;
  ErrorManager* err;
};

extern "C" void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > cc::limits::MaxJpegScans) {
    auto* p = reinterpret_cast<Progress*>(cinfo->progress);
    std::snprintf(p->err->message, sizeof p->err->message, "%s", "too many scans");
    std::longjmp(p->err->jump, 1);
  }
}

enum class Outcome { Ok, JpegError, TooLarge, TooShort, NoMemory, Cmyk };

// Everything between setjmp and longjmp lives in plain C objects; the
// bitmap and its row pointers are the caller's and are only resized here.
Outcome DecodeInto(const uint8_t* data, size_t size, Bitmap24& bmp, std::vector<JSAMPROW>& rows,
                   ErrorManager& err,
                   int64_t& width, int64_t& height, bool& progressive) {
  jpeg_decompress_struct cinfo;
  Progress progress;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.emit_message = JpegEmitMessage;
  err.pub.output_message = JpegOutputMessage;
  err.message[0] = 0;
  err.eofSeen = false;
  err.failOnEof = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::JpegError;
  }
  jpeg_create_decompress(&cinfo);
  progress.pub.progress_monitor = JpegProgress;
  progress.err = &err;
  cinfo.progress = &progress.pub;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  progressive = jpeg_has_multiple_scans(&cinfo);
  width = cinfo.image_width;
  height = cinfo.image_height;
  if (width <= 0 || height <= 0 || width > Bitmap24::MaxSide || height > Bitmap24::MaxSide ||
      width * height > Bitmap24::MaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::TooLarge;
  }
  // Every block of every component takes at least a bit: a file too short
  // for its blocks is refused before anything is allocated for them.
  int64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks += int64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
  if (blocks / cc::limits::MaxJpegBlocksPerByte > int64_t(size)) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::TooShort;
  }
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::Cmyk;
  }
  // Gray pictures come out with R = G = B.
  cinfo.out_color_space = JCS_EXT_BGR;
  try {
    bmp.SetSize(int(width), int(height));
    rows.resize(size_t(height));
    for (int y = 0; y < int(height); ++y) rows[size_t(y)] = bmp.ScanLine(y);
  } catch (const std::exception&) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::NoMemory;
  }
  err.failOnEof = progressive;
  jpeg_start_decompress(&cinfo);
  err.failOnEof = false;
  while (cinfo.output_scanline < cinfo.output_height) {
    // Every row left at once: the decoder writes as many as it has
    // straight into the bitmap, with no row buffer of its own between.
    jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline,
                        cinfo.output_height - cinfo.output_scanline);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return Outcome::Ok;
}

// True when the data ends inside a marker segment (a table or a frame or
// scan header). libjpeg reads such a cut as an early end of image and, for a
// progressive file, shows the scans before it; a cut inside entropy-coded
// data is caught by the decoder needing bits that are not there.
bool SegmentCutShort(const uint8_t* d, size_t n) {
  size_t pos = 2;
  while (pos + 1 < n) {
    if (d[pos] != 0xFF) return false;  // not where a marker should be: libjpeg judges
    const uint8_t m = d[pos + 1];
    if (m == 0xFF) { ++pos; continue; }  // fill byte
    if (m == 0xD9) return false;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { pos += 2; continue; }
    if (pos + 4 > n) return true;  // the length itself is cut
    const size_t length = size_t(d[pos + 2]) << 8 | d[pos + 3];
    if (pos + 2 + length > n) return true;
    pos += 2 + length;
    if (m == 0xDA) {  // skip the entropy-coded data up to the next marker
      while (pos + 1 < n && !(d[pos] == 0xFF && d[pos + 1] != 0 && !(d[pos + 1] >= 0xD0 && d[pos + 1] <= 0xD7)))
        ++pos;
      if (pos + 1 >= n) return false;  // ends in scan data: judged by the decoder
    }
  }
  return pos < n;  // a lone 0xFF: a marker cut in two
}

}  // namespace

Bitmap24 DecodeJpeg(const uint8_t* data, size_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) Fail("not a JPEG file");
  Bitmap24 bmp;
  ErrorManager err;
  int64_t width = 0, height = 0;
  bool progressive = false;
  std::vector<JSAMPROW> rows;
  switch (DecodeInto(data, size, bmp, rows, err, width, height, progressive)) {
    case Outcome::Ok:
      // A progressive file that ends early may just miss its last scans,
      // which the decoder cannot tell; such a file must be whole.
      if (err.eofSeen && (progressive || SegmentCutShort(data, size)))
        Fail("the file ends before the image data does");
      return bmp;
    case Outcome::JpegError: Fail(std::string("invalid JPEG file: ") + err.message);
    case Outcome::TooLarge: CheckPictureSize(width, height); Fail("invalid picture size");
    case Outcome::TooShort:
      Fail("the file is too short for a picture of " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels");
    case Outcome::NoMemory: Fail("not enough memory to load the picture");
    case Outcome::Cmyk: Fail("CMYK JPEG pictures are not supported");
  }
  Fail("invalid JPEG file");
}

// Encodes with libjpeg's defaults at the quality given; grey from the
// weights 0.299, 0.587, 0.114. Between setjmp and longjmp only plain C
// objects and the caller's row buffer live.
std::vector<uint8_t> EncodeJpeg(const Bitmap24& image, int quality, bool gray) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegOutputMessage;
  err.message[0] = 0;
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row(size_t(image.Width()) * 3);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    Fail(std::string("cannot write JPEG: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = JDIMENSION(image.Width());
  cinfo.image_height = JDIMENSION(image.Height());
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* s = image.ScanLine(int(cinfo.next_scanline));
    if (gray) {
      for (int x = 0; x < image.Width(); ++x)
        row[size_t(x)] = uint8_t((s[x * 3 + 2] * 299 + s[x * 3 + 1] * 587 + s[x * 3] * 114 + 500) / 1000);
    } else {
      std::memcpy(row.data(), s, row.size());
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&cinfo);
  std::free(mem);
  return out;
}

bool ReadJpegSize(const uint8_t* d, size_t n, int& width, int& height) {
  int components = 0;
  return ReadJpegFrame(d, n, width, height, components);
}

// Walks the markers up to the first frame header.
bool ReadJpegFrame(const uint8_t* d, size_t n, int& width, int& height, int& components) {
  if (n < 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t pos = 2;
  while (pos < n) {
    if (d[pos] != 0xFF) return false;
    while (pos < n && d[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= n) return false;
    const uint8_t m = d[pos++];
    if (m == 0xD9 || m == 0xDA) return false;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
    if (pos + 2 > n) return false;
    const size_t length = size_t(d[pos]) << 8 | d[pos + 1];
    if (length < 2) return false;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      if (length < 8 || pos + 8 > n) return false;
      height = d[pos + 3] << 8 | d[pos + 4];
      width = d[pos + 5] << 8 | d[pos + 6];
      components = d[pos + 7];
      return width > 0 && height > 0;
    }
    pos += length;
  }
  return false;
}

void RegisterJpeg(PictureRegistry& registry) {
  PictureFormat f;
  f.name = "JPEG";
  f.description = "JPEG Image File";
  f.extensions = {"jpg", "jpeg"};
  f.identify = [](cc::ByteView d) {
    if (d.size() < 2 || d[0] != 0xFF || d[1] != 0xD8) return cc::FormatMatch::No;
    return d.size() >= 3 && d[2] == 0xFF ? cc::FormatMatch::Yes : cc::FormatMatch::Maybe;
  };
  f.open = [](cc::ByteView d) -> std::unique_ptr<TGraphic> {
    return std::make_unique<TBitmapGraphic>(DecodeJpeg(d.data(), d.size()));
  };
  f.readSize = [](cc::ByteView d, int& w, int& h) { return ReadJpegSize(d.data(), d.size(), w, h); };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  registry.Register(std::move(f));
}

}  // namespace pictures
