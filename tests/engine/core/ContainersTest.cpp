// Lists, stacks, hash maps and the password store.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <zlib.h>

#include "engine/core/GisBaseObject.h"
#include "engine/core/GisDefs.h"

namespace {

struct Counted : TObject {
  explicit Counted(int* c) : count(c) { ++*count; }
  ~Counted() override { --*count; }
  int* count;
};

TEST(Containers, ValueListsCopyAndCheckIndices) {
  TGIS_PointList pts;
  TGIS_Point p = GisPoint(1, 2);
  EXPECT_EQ(pts.Add(p), 0);
  p.X = 99;  // the list keeps its own copy
  EXPECT_EQ(pts.getItem(0).X, 1);
  pts.setItem(0, GisPoint(3, 4));
  EXPECT_EQ(pts.getItem(0).Y, 4);
  EXPECT_THROW(pts.getItem(1), EListError);
  EXPECT_THROW(pts.setItem(-1, p), EListError);
  pts.Clear();
  EXPECT_EQ(pts.getCount(), 0);

  TGIS_VariantList vl;
  vl.Add(TGIS_Variant(3));
  vl.Add(TGIS_Variant::Null());
  vl.Add(TGIS_Variant(1.5));
  vl.Add(TGIS_Variant(2));
  vl.Sort();
  EXPECT_TRUE(vl.getItem(0).IsNull());  // Null sorts first
  EXPECT_EQ(vl.getItem(1).AsDouble(), 1.5);
  EXPECT_EQ(vl.getItem(3).AsInteger(), 3);
  TGIS_Variant out;
  vl.getItem(2, out);
  EXPECT_EQ(out.AsInteger(), 2);
}

// Texts match without regard to the case of ASCII letters only, at every
// length (a word of eight bytes at a time and the bytes after it): the
// bytes 0x20 away from a letter that are no letter ('@' and '`', '[' and
// '{'), bytes from 0x80 up and NUL bytes are themselves.
TEST(Containers, SameTextFoldsAsciiLettersOnly) {
  using namespace std::string_literals;
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"", "", true},
      {"a", "A", true},
      {"z", "Z", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\\", "|", false},
      {"\xc1", "\xe1", false},
      {"\x7f", "\x5f", false},
      {"abc", "abcd", false},
      {"Label.Font.Name", "LABEL.font.NAME", true},
      {"Label.Font.Name", "Label.Font.Namf", false},
      {"Label.Font.Name", "Lbbel.Font.Name", false},
      {"RodadUVO Layer 12", "rodaduvo layer 12", true},
      {"abcdefgh", "ABCDEFGH", true},
      {"abcdefgh", "ABCDEFG@", false},
      {"abcdefghi", "ABCDEFGH`", false},
      {"a\0b"s, "A\0B"s, true},
      {"a\0b"s, "A\x20" "B"s, false},
      {"\xe4\xf6" "abc", "\xe4\xf6" "ABC", true},
      {"\xe4\xf6" "abc", "\xc4\xd6" "ABC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GisSameText(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(GisSameText(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(Containers, Stacks) {
  TGIS_Stack s;
  EXPECT_EQ(s.Pop(), nullptr);
  EXPECT_EQ(s.Top(), nullptr);
  int a = 1, b = 2;
  s.Push(&a);
  s.Push(&b);
  EXPECT_EQ(s.Top(), &b);
  TGIS_Stack copy;
  copy.Push(&a);
  copy.Assign(s);
  EXPECT_EQ(copy.getCount(), 2);
  EXPECT_EQ(copy.Pop(), &b);
  EXPECT_EQ(copy.Pop(), &a);
  EXPECT_TRUE(copy.IsEmpty());

  TGIS_StackInteger si;
  EXPECT_EQ(si.Pop(), 0);
  si.Push(5);
  si.Push(-7);
  EXPECT_EQ(si.Top(), -7);
  EXPECT_EQ(si.Pop(), -7);
  EXPECT_EQ(si.Pop(), 5);
  EXPECT_TRUE(si.IsEmpty());
}

TEST(Containers, HashOfTextIsCrcWithoutInversion) {
  // zlib inverts the value on entry and on exit; undoing both gives the
  // table-driven value from 0 that the engine hashes with.
  const char* texts[] = {"", "a", "123456789", "RodadUVO Layer", "\xC2\xB0 graus"};
  for (const char* t : texts) {
    const uLong z = crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef*>(t), uInt(std::strlen(t)));
    EXPECT_EQ(GisHashOfText(t), uint32_t(z ^ 0xFFFFFFFFul)) << t;
  }
  EXPECT_NE(GisHashOfText("123456789"), 0xCBF43926u);  // not the standard CRC-32
}

TEST(Containers, HashListLevelsKeysAndAbort) {
  TGIS_HashList h;
  EXPECT_EQ(h.getBucketCount(), 256);
  h.setHashLevel(16);
  EXPECT_EQ(h.getBucketCount(), 65536);
  h.setHashLevel(4);
  EXPECT_EQ(h.getBucketCount(), 256);

  TGIS_BaseObject o1, o2;
  h.Add(TGIS_Variant("1"), &o1);
  // The integer 1 and the text "1" are the same key.
  EXPECT_THROW(h.Add(TGIS_Variant(1), &o2), EAbort);
  EXPECT_EQ(h.getCount(), 1);
  TObject* found = nullptr;
  EXPECT_TRUE(h.Find(TGIS_Variant(1), found));
  EXPECT_EQ(found, &o1);
  EXPECT_FALSE(h.Find(TGIS_Variant(2), found));
  EXPECT_EQ(found, nullptr);
  int32_t bucket = -1, pos = -1;
  EXPECT_FALSE(h.FindItem(TGIS_Variant("zz"), bucket, pos));
  EXPECT_EQ(bucket, h.HashFor(TGIS_Variant("zz")));
  EXPECT_EQ(h.HashFor(TGIS_Variant("key")), int32_t(GisHashOfText("key") & 255));
  h.setData(TGIS_Variant(1), &o2);
  EXPECT_EQ(h.getData(TGIS_Variant("1")), &o2);
  EXPECT_EQ(h.Remove(TGIS_Variant(1)), &o2);
  EXPECT_EQ(h.Remove(TGIS_Variant(1)), nullptr);
  EXPECT_EQ(h.getCount(), 0);
}

TEST(Containers, HashListForEachStopsAndOwnedObjectsAreFreed) {
  int alive = 0;
  {
    TGIS_HashList h;
    h.OwnsObjects = true;
    for (int i = 0; i < 40; ++i) h.Add(TGIS_Variant(i), new Counted(&alive));
    EXPECT_EQ(alive, 40);
    int visits = 0;
    bool result = h.ForEach(
        [&](TObject*, const TGIS_Variant&, TObject*, bool& cont) {
          ++visits;
          cont = false;
        },
        nullptr);
    EXPECT_FALSE(result);
    EXPECT_EQ(visits, 1);
    visits = 0;
    EXPECT_TRUE(h.ForEach([&](TObject*, const TGIS_Variant&, TObject*, bool&) { ++visits; },
                          nullptr));
    EXPECT_EQ(visits, 40);
    TObject* taken = h.Remove(TGIS_Variant(7));
    EXPECT_EQ(alive, 40);  // Remove hands the object back
    delete taken;
    h.Clear();
    EXPECT_EQ(alive, 0);
    h.Add(TGIS_Variant(1), new Counted(&alive));
  }
  EXPECT_EQ(alive, 0);  // and the destructor frees the rest
}

TEST(Containers, HashListManyItemsInOneBucketKeepOrder) {
  // Items from last to first within a bucket.
  TGIS_HashList h;
  TGIS_BaseObject objs[3];
  // All keys in bucket 0 of 256: hand-placed through AddItem.
  h.AddItem(0, TGIS_Variant("a"), &objs[0]);
  h.AddItem(0, TGIS_Variant("b"), &objs[1]);
  h.AddItem(0, TGIS_Variant("c"), &objs[2]);
  std::string order;
  h.ForEach([&](TObject*, const TGIS_Variant& k, TObject*, bool&) { order += VarToStr(k); },
            nullptr);
  EXPECT_EQ(order, "cba");
  h.DeleteItem(0, 0);
  EXPECT_EQ(h.getCount(), 2);
  EXPECT_THROW(h.DeleteItem(0, 5), EListError);
}

TEST(Containers, HashStringList) {
  TGIS_HashStringList h;
  h.CaseSensitive = false;
  h.Add("KEY", "v1");
  std::string v = "stale";
  EXPECT_TRUE(h.Find("Key", v));
  EXPECT_EQ(v, "v1");
  h.Add("key", "v2");  // replaces
  EXPECT_EQ(h.getCount(), 1);
  EXPECT_EQ(h.getData("kEy"), "v2");
  EXPECT_FALSE(h.Find("other", v));
  EXPECT_EQ(v, "");  // cleared first
  EXPECT_EQ(h.Remove("KEY"), "v2");
  EXPECT_EQ(h.Remove("KEY"), "");

  TGIS_HashStringList cs;  // case-sensitive by default
  cs.Add("Key", "x");
  EXPECT_FALSE(cs.Find("KEY", v));
  EXPECT_TRUE(cs.Find("Key", v));
  cs.Clear();
  EXPECT_EQ(cs.getCount(), 0);
}

TEST(Containers, PasswordStore) {
  TGIS_PasswordList p;
  p.Add("db", "user", "");
  EXPECT_EQ(p.getCount(), 0);  // empty values are ignored
  p.Add("db", "user", "x");
  EXPECT_EQ(p.Get("DB", "USER"), "x");
  EXPECT_TRUE(p.Check("Db", "User", "x"));
  EXPECT_FALSE(p.Check("db", "user", "X"));
  p.Add("DB", "USER", "y");  // replaces
  EXPECT_EQ(p.getCount(), 1);
  EXPECT_EQ(p.getStrings().at(0), "DB.USER=y");

  TGIS_PasswordList other;
  other.Add("db", "user", "z");
  other.Add("web", "token", "t");
  p.Merge(&other);
  p.Merge(nullptr);
  EXPECT_EQ(p.Get("db", "user"), "z");
  EXPECT_EQ(p.Get("web", "token"), "t");
  p.Clear();
  EXPECT_EQ(p.Get("web", "token"), "");
  ASSERT_NE(GisPasswordList(), nullptr);
  EXPECT_EQ(GisPasswordList(), GisPasswordList());
}

TEST(Containers, BaseObjectSerials) {
  TGIS_BaseObject a;
  TGIS_BaseObject b;
  EXPECT_EQ(b.getSerial(), a.getSerial() + 1);
  const uint64_t s = a.getSerial();
  a = b;
  EXPECT_EQ(a.getSerial(), s);  // an object's serial never changes
  TGIS_BaseObject c(a);
  EXPECT_GT(c.getSerial(), b.getSerial());
}

}  // namespace
