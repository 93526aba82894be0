// Thin system queries and the global password store.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"

// Answers small system queries (default field values, code page and charset, a millisecond tick,
// the text of errno) and holds one process-wide password list. GisPasswordList makes that list on
// its first call and returns the same one after; GisPasswordListFree destroys it, and the next
// GisPasswordList call makes a new one.
TGIS_Variant GisDefaultField(TGIS_FieldType type) {
  switch (type) {
    case gisFieldTypeString: return TGIS_Variant(std::string());
    case gisFieldTypeNumber:
    case gisFieldTypeFloat: return TGIS_Variant(0.0);
    case gisFieldTypeBoolean: return TGIS_Variant(false);
    case gisFieldTypeDate: return TGIS_Variant::Date(2.0);  // 1900-01-01
  }
  return TGIS_Variant();
}

// Fixed at 65001 whatever the system, so GisSystemCharset maps it through the default branch to 1.
int32_t GisSystemCodePage() { return 65001; }

int32_t GisCharset(int32_t codePage) {
  switch (codePage) {
    case 1252: return 0;    // ANSI
    case 1250: return 238;  // Eastern Europe
    case 1251: return 204;  // Russian
    case 1253: return 161;  // Greek
    case 1254: return 162;  // Turkish
    case 1255: return 177;  // Hebrew
    case 1256: return 178;  // Arabic
    case 1257: return 186;  // Baltic
    case 874: return 222;   // Thai
    case 932: return 128;   // Shift-JIS
    case 936: return 134;   // GB2312
    case 949: return 129;   // Hangul
    case 950: return 136;   // Big5
    default: return 1;      // default character set
  }
}

int32_t GisSystemCharset() { return GisCharset(GisSystemCodePage()); }

// Milliseconds of a monotonic clock cut to 32 bits, so the count wraps after about 49.7 days;
// unsigned differences still give elapsed time across one wrap.
uint32_t SystemTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

std::string SystemErrorMessage() {
  // errno is read first, before any later call can change it.
  const int code = errno;
  char buf[256];
  // GNU strerror_r returns the text (maybe not in buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  return GisFormat("%s (errno %d)", {TGIS_FormatArg(text ? text : ""), TGIS_FormatArg(int32_t(code))});
}

namespace {
// A function-local static is made on first use, whatever the order in which globals start up.
std::unique_ptr<TGIS_PasswordList>& passwordStore() {
  static std::unique_ptr<TGIS_PasswordList> store;
  return store;
}
}  // namespace

TGIS_PasswordList* GisPasswordList() {
  auto& s = passwordStore();
  if (!s) s = std::make_unique<TGIS_PasswordList>();
  return s.get();
}

void GisPasswordListFree() { passwordStore().reset(); }
