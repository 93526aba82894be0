// Typed values of the ini file: floats, dates and times, binary streams.
#include <gtest/gtest.h>

#include "engine/core/GisIniFiles.h"
#include "engine/core/GisStreams.h"

TEST(IniTyped, FloatsDatesAndBinaryStreams) {
  TGIS_IniFile ini;
  ini.WriteFloat("S", "f", 0.1);
  ini.WriteFloat("S", "g", -1e-5);
  // The saved text of 0.1 is exactly "0.1", and reading it back gives the identical double, so a
  // float round-trips through its text without extra digits.
  EXPECT_EQ(ini.ReadString("S", "f", ""), "0.1");
  EXPECT_EQ(ini.ReadFloat("S", "f", 7), 0.1);
  EXPECT_EQ(ini.ReadFloat("S", "g", 7), -1e-5);
  ini.WriteString("S", "comma", "2,5");
  // A comma is accepted as the decimal separator: the text "2,5" reads back as 2.5.
  EXPECT_EQ(ini.ReadFloat("S", "comma", 7), 2.5);
  ini.WriteString("S", "junk", "abc");
  // Text that is no number gives the caller's default 7, the same result as a key that is not
  // there at all.
  EXPECT_EQ(ini.ReadFloat("S", "junk", 7), 7);
  EXPECT_EQ(ini.ReadFloat("S", "absent", 7), 7);

  const double day = 45000.5;  // 2023-03-15 12:00
  ini.WriteDateTime("S", "dt", day);
  ini.WriteDate("S", "d", day);
  ini.WriteTime("S", "t", day);
  EXPECT_EQ(ini.ReadString("S", "dt", ""), "2023-03-15 12:00:00");
  EXPECT_EQ(ini.ReadString("S", "d", ""), "2023-03-15");
  EXPECT_EQ(ini.ReadString("S", "t", ""), "12:00:00");
  EXPECT_EQ(ini.ReadDateTime("S", "dt", 0), day);
  // ReadDate on the date-time key keeps only the whole day, 45000, and drops the half day;
  // ReadTime takes only the fraction 0.5, from either the time key or the date-time key.
  EXPECT_EQ(ini.ReadDate("S", "dt", 0), 45000);
  EXPECT_EQ(ini.ReadTime("S", "t", 0), 0.5);
  EXPECT_EQ(ini.ReadTime("S", "dt", 0), 0.5);
  EXPECT_EQ(ini.ReadDate("S", "junk", -1), -1);
  ini.WriteString("S", "bad", "2023-02-30");
  // A date that does not exist on the calendar is not accepted, so the caller's default -1 comes
  // back.
  EXPECT_EQ(ini.ReadDate("S", "bad", -1), -1);

  TMemoryStream in;
  const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x12};
  in.WriteBuffer(bytes, 5);
  in.setPosition(1);
  // Only the bytes from the stream's position onward are written: position 1 skips the 0x00, so
  // four bytes are stored as eight upper-case hex digits.
  ini.WriteBinaryStream("S", "bin", in);
  EXPECT_EQ(ini.ReadString("S", "bin", ""), "7F80FF12");
  TMemoryStream out;
  out.WriteBuffer("ab", 2);
  // The four decoded bytes are written at out's position 2, after "ab", which gives a size of 6;
  // the return value is the byte count, and the position is back at 2 afterwards.
  EXPECT_EQ(ini.ReadBinaryStream("S", "bin", out), 4);
  EXPECT_EQ(out.getPosition(), 2);
  EXPECT_EQ(out.getSize(), 6);
  EXPECT_EQ(out.Memory()[2], 0x7F);
  EXPECT_EQ(out.Memory()[5], 0x12);
  ini.WriteString("S", "odd", "ABC");
  ini.WriteString("S", "nothex", "GG");
  EXPECT_EQ(ini.ReadBinaryStream("S", "odd", out), 0);
  EXPECT_EQ(ini.ReadBinaryStream("S", "nothex", out), 0);
  EXPECT_EQ(ini.ReadBinaryStream("S", "absent", out), 0);
  // An odd digit count, non-hex digits and a missing key each return 0 and write nothing, so out
  // keeps its size of 6.
  EXPECT_EQ(out.getSize(), 6);
}
