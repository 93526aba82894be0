// The widget-free base control and the drawing-handle table.
#include <gtest/gtest.h>

#include "engine/core/GisBaseObject.h"

TEST(BaseControl, OwnerBoundsAndInvalidate) {
  TObject owner;
  TGIS_BaseControl c(&owner);
  EXPECT_EQ(c.getOwner(), &owner);
  // A negative height becomes zero; the width is kept.
  c.SetBounds(640, -3);
  EXPECT_EQ(c.getWidth(), 640);
  EXPECT_EQ(c.getHeight(), 0);
  int asked = 0;
  // Called before any handler is set, so it must not count; only the later call reaches the
  // handler, with the control as sender.
  c.Invalidate();
  c.OnInvalidate = [&](TObject* s) { asked += s == &c; };
  c.Invalidate();
  EXPECT_EQ(asked, 1);
}

TEST(BaseControl, DeleteWinObject) {
  struct Pen : TGIS_WinObject {
    int* alive;
    explicit Pen(int* a) : alive(a) { ++*alive; }
    ~Pen() override { --*alive; }
  };
  int alive = 0;
  HGDIOBJ h = GisCreateWinObject(std::make_unique<Pen>(&alive));
  EXPECT_NE(h, 0u);
  EXPECT_NE(GisWinObject(h), nullptr);
  // The copy keeps the old value after DeleteWinObject zeroes h, so the object can be asked for
  // again once it is gone.
  HGDIOBJ copy = h;
  EXPECT_TRUE(DeleteWinObject(h));
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(DeleteWinObject(h));  // null handle
  EXPECT_FALSE(DeleteWinObject(copy));  // already deleted: no double free
  EXPECT_EQ(copy, 0u);
  EXPECT_EQ(GisWinObject(copy), nullptr);
}
