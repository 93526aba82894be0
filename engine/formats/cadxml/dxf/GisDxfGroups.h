// The group reader of DXF drawings: one group (a code and its value) at a
// time, from the text form (two lines per group) or the binary form (a
// sentinel, then codes of one byte in files up to R12 and of two bytes
// after, each followed by a value whose width the code's type gives).
//
// The reader works over the whole file held in memory and never reads past
// it: a truncated binary value, a code line that is no integer or a value
// past the end raise TGIS_DxfGroupError with the line (text) or group
// number (binary) where it happened. Positions can be kept and gone back to
// (block definitions are read where each INSERT names them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The kind of value a group code carries (the group-code type table of the
// format): the binary form stores each kind with its own width.
enum class TGIS_DxfValueKind : uint8_t { Text, Double, Int16, Int32, Int64, Bool, Binary };
TGIS_DxfValueKind GisDxfValueKind(int32_t code);

// A number of the text form ('.' separator, blanks around it, an optional
// '+'); false when the text is none.
bool GisDxfParseNumber(std::string_view text, double& value);

// Bad structure: a code that is no integer, a value cut short.
class TGIS_DxfGroupError : public std::runtime_error {
public:
  TGIS_DxfGroupError(const std::string& what, int32_t line) : std::runtime_error(what), Line(line) {}
  int32_t Line;
};

// The byte-order mark some programs put before a text file in UTF-8.
inline constexpr std::string_view kDxfUtf8Bom("\xEF\xBB\xBF", 3);

// The groups of a stretch of a drawing as a reader gave them, so that the
// stretch is read again without tokenizing it again (a block drawn by
// every reference to it). Filled by the readers that replay it, in order:
// a reader that reaches its end reads on and appends what it reads.
class TGIS_DxfGroupTape {
public:
  // room: the groups all tapes that share it may still take (none when
  // null); a tape that may take no more is read on from the bytes.
  // (No room is taken before the first group: room taken ahead is not
  // counted against the groups all tapes may take.)
  explicit TGIS_DxfGroupTape(size_t* room = nullptr) : room_(room) {}

private:
  friend class TGIS_DxfGroupReader;
  struct Group {
    int32_t code;
    bool isNumber;
    double number;
    std::string_view value;
    size_t start, pos;
    int32_t startLine, line;
  };
  std::vector<Group> groups_;
  size_t* room_;
};

// The sentinel that opens a binary file.
inline constexpr std::string_view kDxfBinarySentinel("AutoCAD Binary DXF\r\n\x1a\0", 22);

class TGIS_DxfGroupReader {
public:
  // Over size bytes at data (kept by the caller while the reader is used).
  TGIS_DxfGroupReader(const uint8_t* data, size_t size);

  bool Binary() const { return binary_; }
  // Whether the text opens with a UTF-8 byte-order mark (passed over).
  bool Utf8Bom() const { return bom_; }
  // Reads the next group; false at the end of the file (the current group
  // is then unchanged).
  bool Next();

  // The current group: its code, and its value as text (the text form's
  // line without trailing blanks and control characters; a binary text
  // value). A binary number has no text: use Double/Int.
  int32_t Code = -1;
  std::string_view Value;
  // Whether the value was read as a number (binary form only).
  bool IsNumber = false;
  // The value as a number; EConvertError (GisDefs) when it is none.
  double Double() const { return IsNumber ? number_ : textDouble(); }
  int32_t Int() const;
  // The value as text, numbers included ('.' as decimal separator).
  std::string Text() const;
  // Whether the current group is code with the value name (case-sensitive;
  // an empty name matches any value).
  bool Is(int32_t code, std::string_view name = {}) const {
    return Code == code && (name.empty() || (!IsNumber && Value == name));
  }

  // The position of the next group, and the line or group count there.
  size_t Position() const { return pos_; }
  // Where the current group started, and the line or group count there.
  size_t Start() const { return start_; }
  int32_t StartLine() const { return startLine_; }
  int32_t Line() const { return line_; }
  // Goes to a position taken from Position (with its line count); the
  // current group becomes none (and no tape is replayed).
  void Seek(size_t pos, int32_t line);
  // Replays the tape of the stretch that starts at the current position
  // (every reader of one stretch must start it there), reading on where
  // it ends: the groups, positions and errors are those read from the
  // bytes.
  void Replay(TGIS_DxfGroupTape* tape) {
    tape_ = tape;
    taped_ = 0;
  }
  // What a bad group raises, when not TGIS_DxfGroupError: raise is called
  // with context and the line (text) or group number (binary) and must not
  // return; a caller that reports bad structure in its own error raises it
  // once, instead of catching this reader's and raising its own.
  using Raiser = void (*)(void* context, int32_t line);
  void RaiseErrorsWith(Raiser raise, void* context) {
    raise_ = raise;
    raiseContext_ = context;
  }
  bool AtEnd() const { return pos_ >= size_; }
  size_t Size() const { return size_; }

private:
  double textDouble() const;
  // Read the group at the current position (there is one).
  void nextText();
  void nextBinary();
  [[noreturn]] [[gnu::cold]] [[gnu::noinline]] void fail(const char* what, int32_t line) const;
  // Raises the cut-short error of the group at line when fewer than n
  // bytes are left.
  void need(size_t n, int32_t line) const {
    if (size_ - pos_ < n) fail("binary value cut short", line);
  }
  std::string_view textLine();

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int32_t line_ = 0;
  size_t start_ = 0;
  int32_t startLine_ = 0;
  bool binary_ = false;
  bool bom_ = false;
  bool shortCodes_ = false;  // binary R12: one-byte codes (255: two follow)
  double number_ = 0;
  TGIS_DxfGroupTape* tape_ = nullptr;
  size_t taped_ = 0;  // groups of the tape replayed
  Raiser raise_ = nullptr;
  void* raiseContext_ = nullptr;
};
