// Shared definitions of the map engine: the engine's exception, the record
// makers and their algebra, locale-independent number text, colours,
// latitude and longitude texts, units of measure, the small containers and
// the password store. The records themselves are in GisTypes.h.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/GisTypes.h"
#include "engine/core/GisVariant.h"

// ============================================================ exceptions

// The engine's one exception: a message template (usually a catalogue
// entry), a detail text and a numeric code. The message is the template
// formatted with the detail (first argument, a text) and the code (second
// argument, an integer); a template that does not fit them is the message
// as it stands. ErrorNumber is the number in the template's first three
// characters (0 when they are no number).
class EGIS_Exception : public std::exception {
public:
  EGIS_Exception(std::string_view _template, std::string_view _detail, int32_t _code);
  // The same, with a text appended to the formatted message as it stands
  // (a system error text, a parser's message). The appendix is never read
  // as a template.
  EGIS_Exception(std::string_view _template, std::string_view _detail, int32_t _code,
                 std::string_view _appendix);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }

  int32_t ErrorNumber = 0;
  std::string ErrorDetail;
  int32_t ErrorCode = 0;
  int32_t HelpContext = 0;

private:
  std::string message_;
};

// Text that is not a number (DotStrToFloat and other strict readers).
class EConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The silent abort: callers catch it and report nothing to the user.
class EAbort : public std::runtime_error {
public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// List index out of range.
class EListError : public std::out_of_range {
public:
  using std::out_of_range::out_of_range;
};

// Frees an owned object and clears the reference.
template <class T> void FreeObject(std::unique_ptr<T>& obj) { obj.reset(); }
template <class T> void FreeObject(T*& obj) {
  delete obj;
  obj = nullptr;
}

// ============================================================ record makers

constexpr double GIS_MAX_DOUBLE = 8.5e307;   // whole-world bound
constexpr double GIS_NO_DISTANCE = 1e308;    // "no distance" of the 3-D measures

TGIS_Point GisPoint(double x, double y);
TGIS_Point3D GisPoint3D(double x, double y, double z, double m);
TGIS_Point3D GisPoint3DFrom2D(const TGIS_Point& p);
TGIS_Point GisPoint2DFrom3D(const TGIS_Point3D& p);
TGIS_Extent GisExtent(double xmin, double ymin, double xmax, double ymax);
TGIS_Extent3D GisExtent3D(double xmin, double ymin, double zmin, double xmax, double ymax,
                          double zmax);
TGIS_Extent3D GisExtent3DFrom2D(const TGIS_Extent& e);
TGIS_Extent GisExtent2DFrom3D(const TGIS_Extent3D& e);
TGIS_Extent GisNoWorld();
TGIS_Extent3D GisNoWorld3D();
TGIS_Extent GisWholeWorld();
TGIS_Extent3D GisWholeWorld3D();
TGIS_Point GisCenterPoint(const TGIS_Extent& e);
double GisDMin(double a, double b);
double GisDMax(double a, double b);
TPoint ConvertPoint(int32_t x, int32_t y);
TRect ConvertRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

// ============================================================ predicates

bool GisIsSamePoint(const TGIS_Point& a, const TGIS_Point& b);
bool GisIsSamePoint3D(const TGIS_Point3D& a, const TGIS_Point3D& b);
bool GisIsSameExtent(const TGIS_Extent& a, const TGIS_Extent& b);
bool GisIsSameExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b);
// Empty: a maximum below its minimum, or a NaN bound.
bool GisIsNoWorld(const TGIS_Extent& e);
bool GisIsNoWorld3D(const TGIS_Extent3D& e);
bool GisIsWholeWorld(const TGIS_Extent& e);
bool GisIsWholeWorld3D(const TGIS_Extent3D& e);
// Overlapping or touching.
bool GisIsCommonExtent(const TGIS_Extent& a, const TGIS_Extent& b);
bool GisIsCommonExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b);
// a inside b, bounds inclusive.
bool GisIsContainExtent(const TGIS_Extent& a, const TGIS_Extent& b);
bool GisIsContainExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b);

// ============================================================ extent algebra

TGIS_Extent GisMaxExtent(const TGIS_Extent& a, const TGIS_Extent& b);
TGIS_Extent3D GisMaxExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b);
// Intersection; all bounds 0 when the extents are disjoint.
TGIS_Extent GisCommonExtent(const TGIS_Extent& a, const TGIS_Extent& b);
TGIS_Extent3D GisCommonExtent3D(const TGIS_Extent3D& a, const TGIS_Extent3D& b);
double GisExtentArea(const TGIS_Extent& e);
double GisExtentArea3D(const TGIS_Extent3D& e);
double GisExtentCubature(const TGIS_Extent& e);
double GisExtentCubature3D(const TGIS_Extent3D& e);

// ============================================================ measures

double GisLineLength(const TGIS_Point& a, const TGIS_Point& b);
double GisPoint2Point(const TGIS_Point& a, const TGIS_Point& b);
double GisLine2Point(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p);
// Shortest distance between segments ab and cd; 0 when they cross or touch.
double GisLine2Line(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& c,
                    const TGIS_Point& d);
TGIS_Point GisPointOnLine(const TGIS_Point& a, const TGIS_Point& b, const TGIS_Point& p);
TGIS_Point GisPointsDelta(const TGIS_Point& a, const TGIS_Point& b);
TGIS_Point GisMovePoint(const TGIS_Point& a, const TGIS_Point& b);
// a + (b - a) * t.
TGIS_Point GisScalePoint(const TGIS_Point& a, const TGIS_Point& b, double t);
// a * factor, per coordinate.
TGIS_Point GisScalePoint(const TGIS_Point& a, double factor);
// The 3-D forms compute X, Y and Z; the result's M is 0.
TGIS_Point3D GisPointsDelta3D(const TGIS_Point3D& a, const TGIS_Point3D& b);
TGIS_Point3D GisMovePoint3D(const TGIS_Point3D& a, const TGIS_Point3D& b);
TGIS_Point3D GisScalePoint3D(const TGIS_Point3D& a, const TGIS_Point3D& b, double t);
// Fixed results that the 3-D snapping relies on: always 1e308; the point on
// a 3-D line is left as the caller passed it.
double GisPoint2Point3D(const TGIS_Point3D& a, const TGIS_Point3D& b);
double GisLine2Point3D(const TGIS_Point3D& a, const TGIS_Point3D& b, const TGIS_Point3D& p);
double GisLine2Line3D(const TGIS_Point3D& a, const TGIS_Point3D& b, const TGIS_Point3D& c,
                      const TGIS_Point3D& d);
void GisPointOnLine3D(const TGIS_Point3D& a, const TGIS_Point3D& b, const TGIS_Point3D& p,
                      TGIS_Point3D& result);
// p turned about c by angle radians, counter-clockwise with Y up.
TGIS_Point GisRotatePoint(const TGIS_Point& c, const TGIS_Point& p, double angle);
// "N", "NE", "E", "SE", "S", "SW", "W" or "NW".
std::string GisRadToCompass(double angle);
// The circle through three points. False (centre and radius untouched) when
// the points are collinear or nearly so, or two of them coincide. Start is
// set to 0 and stop to 2 pi in every case.
bool GisCircleFrom3Points(const TGIS_Point& p1, const TGIS_Point& p2, const TGIS_Point& p3,
                          TGIS_Point& center, double& radius, double& start, double& stop);

// ============================================================ numbers in text

// A number from text whose decimal separator is '.' or ','. The separator
// that last worked is tried first; on failure the other one is tried and
// remembered. Raises EConvertError when the text is no number (blanks
// around it are allowed; no thousands separators, no inf/nan/hex).
double DotStrToFloat(std::string_view text);
// The same without raising.
bool DotTryStrToFloat(std::string_view text, double& value);
// Strict reading with one given decimal separator; touches no shared state.
bool GisTryStrToFloat(std::string_view text, char decimal, double& value);
// The general form, up to 15 significant digits, '.' as decimal separator:
// "0.1", "1E-5", "1E20", "1.23456789012346E17", "INF", "-INF", "NAN".
std::string DotFloatToStr(double value);
// The decimal separator that DotStrToFloat tries first.
char GisDotStrSeparator();
void GisSetDotStrSeparator(char decimal);

// ============================================================ colours
// A colour is the 32-bit value 0x00BBGGRR.

uint32_t RGBToColor(uint8_t r, uint8_t g, uint8_t b);
void ColorToHSL(uint32_t color, double& h, double& s, double& l);
uint32_t HSLToColor(double h, double s, double l);
uint32_t GradientColor(uint32_t color1, uint32_t color2, double minimum, double maximum,
                       double value);
// Pure black becomes 0x010101; every other value passes unchanged.
uint32_t GisSafeColor(uint32_t color);

// ============================================================ latitude, longitude

double GisEncodeLatitude(double degrees, double minutes, double seconds, int sign);
double GisEncodeLongitude(double degrees, double minutes, double seconds, int sign);
void GisDecodeLatitude(double angle, double& degrees, double& minutes, double& seconds,
                       int& sign, int precision);
void GisDecodeLongitude(double angle, double& degrees, double& minutes, double& seconds,
                        int& sign, int precision);
std::string GisLatitudeToStr(double angle, bool spaced = true);
std::string GisLongitudeToStr(double angle, bool spaced = true);
double GisStrToLatitude(std::string_view text);
double GisStrToLongitude(std::string_view text);

// ============================================================ system queries

TGIS_Variant GisDefaultField(TGIS_FieldType type);
// Internal 8-bit text is UTF-8: the system code page is 65001.
int32_t GisSystemCodePage();
// Font character set of a Windows code page; 1 (default) when unknown.
int32_t GisCharset(int32_t codePage);
int32_t GisSystemCharset();
// Milliseconds since an arbitrary start, 32 bits, wrapping.
uint32_t SystemTickCount();
// The text of the calling thread's last error (errno): "text (errno N)".
std::string SystemErrorMessage();

// ============================================================ units of measure

class TGIS_Units {
public:
  // For gisUnitsTypeLinear and gisUnitsTypeAngular the factor is kept; other
  // types get their built-in factor.
  explicit TGIS_Units(TGIS_UnitsType type = gisUnitsTypeUndefined, long double factor = 1.0L);

  TGIS_UnitsType getUnits() const { return units_; }
  // Sets the type and its built-in factor.
  void setUnits(TGIS_UnitsType type);
  // Sets both as given.
  void SetUp(TGIS_UnitsType type, long double factor);
  void Assign(const TGIS_Units& other);

  // Metres per unit (linear) or radians per unit (angular).
  long double getFactor() const { return factor_; }
  bool IsLinear() const { return units_ >= gisUnitsTypeLinear && units_ <= gisUnitsTypeMileNautical; }
  bool IsAngular() const { return units_ >= gisUnitsTypeAngular && units_ <= gisUnitsTypeGrad; }

  // Built-in factor of a type.
  static long double BuiltInFactor(TGIS_UnitsType type);

private:
  TGIS_UnitsType units_ = gisUnitsTypeUndefined;
  long double factor_ = 1.0L;
};

// ============================================================ small containers

template <class T> class TGIS_ValueList {
public:
  int32_t getCount() const { return int32_t(items_.size()); }
  T getItem(int32_t index) const { return items_.at(check(index)); }
  void getItem(int32_t index, T& value) const { value = getItem(index); }
  void setItem(int32_t index, const T& value) { items_.at(check(index)) = value; }
  int32_t Add(const T& value) {
    items_.push_back(value);
    return int32_t(items_.size()) - 1;
  }
  void Delete(int32_t index) { items_.erase(items_.begin() + check(index)); }
  void Clear() { items_.clear(); }
  std::vector<T>& items() { return items_; }
  const std::vector<T>& items() const { return items_; }

protected:
  size_t check(int32_t index) const {
    if (index < 0 || size_t(index) >= items_.size())
      throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return size_t(index);
  }
  std::vector<T> items_;
};

class TGIS_PointList : public TGIS_ValueList<TGIS_Point> {};
class TGIS_Point3DList : public TGIS_ValueList<TGIS_Point3D> {};
class TGIS_VariantList : public TGIS_ValueList<TGIS_Variant> {
public:
  // Ascending by VarCompare; equal values keep their order.
  void Sort();
};

class TGIS_Stack {
public:
  void Push(void* item) { items_.push_back(item); }
  void* Top() const { return items_.empty() ? nullptr : items_.back(); }
  void* Pop();
  bool IsEmpty() const { return items_.empty(); }
  int32_t getCount() const { return int32_t(items_.size()); }
  void Assign(const TGIS_Stack& other) { items_ = other.items_; }
  void Clear() { items_.clear(); }

private:
  std::vector<void*> items_;
};

class TGIS_StackInteger {
public:
  void Push(int32_t item) { items_.push_back(item); }
  int32_t Top() const { return items_.empty() ? 0 : items_.back(); }
  int32_t Pop();
  bool IsEmpty() const { return items_.empty(); }
  int32_t getCount() const { return int32_t(items_.size()); }
  void Assign(const TGIS_StackInteger& other) { items_ = other.items_; }
  void Clear() { items_.clear(); }

private:
  std::vector<int32_t> items_;
};

// Bucket of a text under the engine's hash (a reflected CRC-32 table without
// the initial and final inversion).
uint32_t GisHashOfText(std::string_view text);

struct TGIS_HashItem {
  TGIS_Variant Key;
  std::string KeyText;  // the key's string form, compared exactly
  TObject* Data = nullptr;
};

struct TGIS_HashStrItem {
  std::string Key;
  std::string Data;
};

using TGIS_HashProc = std::function<void(TObject* _sender, const TGIS_Variant& _key,
                                         TObject* _data, bool& _continue)>;
using TGIS_HashStrProc = std::function<void(TObject* _sender, const std::string& _key,
                                            const std::string& _data, bool& _continue)>;

// Objects under variant keys (compared by their string form, so 1 and "1"
// are one key). Adding a present key raises EAbort. With OwnsObjects set,
// Clear and the destructor free the stored objects (Remove hands its object
// back without freeing it).
class TGIS_HashList : public TObject {
public:
  TGIS_HashList();
  ~TGIS_HashList() override;
  TGIS_HashList(const TGIS_HashList&) = delete;
  TGIS_HashList& operator=(const TGIS_HashList&) = delete;

  bool OwnsObjects = false;

  int32_t getBucketCount() const { return int32_t(buckets_.size()); }
  int32_t getCount() const { return count_; }
  void setHashLevel(int32_t level);
  void Add(const TGIS_Variant& key, TObject* data);
  void AddItem(int32_t bucket, const TGIS_Variant& key, TObject* data);
  bool Find(const TGIS_Variant& key, TObject*& data) const;
  bool FindItem(const TGIS_Variant& key, int32_t& bucket, int32_t& position) const;
  TObject* getData(const TGIS_Variant& key) const;
  void setData(const TGIS_Variant& key, TObject* data);
  TObject* Remove(const TGIS_Variant& key);
  void DeleteItem(int32_t bucket, int32_t position);
  void Clear();
  bool ForEach(const TGIS_HashProc& proc, TObject* sender);
  int32_t HashFor(const TGIS_Variant& key) const;
  bool InForEach() const { return inForEach_; }
  bool InClear() const { return inClear_; }

private:
  std::vector<std::vector<TGIS_HashItem>> buckets_;
  int32_t count_ = 0;
  bool inForEach_ = false;
  bool inClear_ = false;
};

// Texts under text keys; Add replaces the value of a present key. With
// CaseSensitive false keys are hashed and compared upper-cased.
class TGIS_HashStringList : public TObject {
public:
  TGIS_HashStringList();

  bool CaseSensitive = true;

  int32_t getBucketCount() const { return int32_t(buckets_.size()); }
  int32_t getCount() const { return count_; }
  void setHashLevel(int32_t level);
  void Add(const std::string& key, const std::string& data);
  void AddItem(int32_t bucket, const std::string& key, const std::string& data);
  bool Find(const std::string& key, std::string& data) const;
  bool FindItem(const std::string& key, int32_t& bucket, int32_t& position) const;
  std::string getData(const std::string& key) const;
  void setData(const std::string& key, const std::string& data);
  std::string Remove(const std::string& key);
  void DeleteItem(int32_t bucket, int32_t position);
  void Clear();
  bool ForEach(const TGIS_HashStrProc& proc, TObject* sender);
  int32_t HashFor(const std::string& key) const;

private:
  std::string norm(const std::string& key) const;
  std::vector<std::vector<TGIS_HashStrItem>> buckets_;
  int32_t count_ = 0;
  bool inForEach_ = false;
  bool inClear_ = false;
};

// Passwords under "SECTION.NAME" (upper-cased); lookups ignore case, Check
// compares the value exactly.
class TGIS_PasswordList : public TObject {
public:
  void Add(const std::string& section, const std::string& name, const std::string& value);
  std::string Get(const std::string& section, const std::string& name) const;
  bool Check(const std::string& section, const std::string& name, const std::string& value) const;
  void Merge(const TGIS_PasswordList* other);
  void Clear() { items_.clear(); }
  int32_t getCount() const { return int32_t(items_.size()); }
  // NAME=VALUE lines in insertion order.
  std::vector<std::string> getStrings() const;

private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// The process-wide password store (made on first use if start-up did not).
TGIS_PasswordList* GisPasswordList();
// Frees the global store (shut-down).
void GisPasswordListFree();

// Upper-cases ASCII letters (the engine's case folding for keys and names).
std::string GisUpperCase(std::string_view text);
// Lower-cases ASCII letters.
std::string GisLowerCase(std::string_view text);
// Equal but for the case of ASCII letters.
bool GisSameText(std::string_view a, std::string_view b);
// The text without the blanks and control bytes (up to ' ') at either end.
std::string GisTrimBlanks(std::string_view text);
