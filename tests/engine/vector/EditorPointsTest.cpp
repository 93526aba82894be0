// The editor's point list: add, move and delete, three undos and three redos.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine/vector/GisEditorPoints.h"

namespace {

std::string text(const TGIS_EditorPoints& e) {
  std::ostringstream o;
  for (const auto& p : e.Points()) o << p.X << "," << p.Y << " ";
  o << "@" << e.getPointPos();
  return o.str();
}

}  // namespace

TEST(EditorPoints, LoadSkipsRepeatsAndTheClosingPoint) {
  TGIS_EditorPoints e;
  e.Load({{0, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 0}}, true);
  EXPECT_EQ(e.getPointCount(), 3);
  e.Load({{0, 0}, {0, 0}, {10, 0}, {10, 10}, {0, 0}}, false);
  EXPECT_EQ(e.getPointCount(), 4);
  e.Load({{0, 0}, {5, 5}}, true);  // two points: nothing dropped
  EXPECT_EQ(e.getPointCount(), 2);
  EXPECT_EQ(e.getPoint(-3).X, 0);
}

TEST(EditorPoints, AddMoveDeleteWithThreeUndosAndRedos) {
  TGIS_EditorPoints e;
  e.Load({{0, 0}, {10, 0}, {10, 10}}, false);
  const std::string s0 = text(e);
  e.InsertPoint(1, {5, -5});  // takes position 1: between the first two points
  const std::string s1 = text(e);
  EXPECT_EQ(s1, "0,0 5,-5 10,0 10,10 @1");
  e.MovePoint(4, {20, 20});  // the last point
  const std::string s2 = text(e);
  EXPECT_EQ(s2, "0,0 5,-5 10,0 20,20 @3");
  e.DeletePoint(1);  // the first point
  const std::string s3 = text(e);
  EXPECT_EQ(s3, "5,-5 10,0 20,20 @0");

  ASSERT_TRUE(e.getUndoState());
  EXPECT_FALSE(e.getRedoState());
  e.Undo();
  EXPECT_EQ(text(e), "0,0 5,-5 10,0 20,20 @0");
  e.Undo();
  EXPECT_EQ(text(e), "0,0 5,-5 10,0 10,10 @3");
  e.Undo();
  EXPECT_EQ(text(e).substr(0, s0.size() - 2), s0.substr(0, s0.size() - 2));
  EXPECT_FALSE(e.getUndoState());
  e.Undo();  // nothing left: no change
  EXPECT_EQ(e.getPointCount(), 3);

  e.Redo();
  EXPECT_EQ(text(e), s1);
  e.Redo();
  EXPECT_EQ(text(e), s2);
  e.Redo();
  EXPECT_EQ(text(e), s3);
  EXPECT_FALSE(e.getRedoState());

  // A new action after undoing empties the redo list.
  e.Undo();
  EXPECT_TRUE(e.getRedoState());
  e.AddPoint({30, 30});
  EXPECT_FALSE(e.getRedoState());
  EXPECT_EQ(text(e), "0,0 5,-5 10,0 20,20 30,30 @4");
}

TEST(EditorPoints, FirstPointsAndEdgeRules) {
  TGIS_EditorPoints e;
  e.Load({}, false);
  e.AddPoint({1, 1});
  EXPECT_EQ(text(e), "1,1 @0");
  e.DeletePoint(1);  // a single point is never deleted
  EXPECT_EQ(text(e), "1,1 @0");
  e.InsertPoint(0, {2, 2});  // the second point always goes last
  EXPECT_EQ(text(e), "1,1 2,2 @1");
  e.InsertPoint(0, {0, 0});  // active -1 with more points: in front
  EXPECT_EQ(text(e), "0,0 1,1 2,2 @0");
  e.MovePoint(0, {9, 9});  // position -1: no move
  EXPECT_EQ(text(e), "0,0 1,1 2,2 @-1");
}

TEST(EditorPoints, MoveUndoAddsTheStoredDeltaAndRedoSubtractsIt) {
  TGIS_EditorPoints e;
  e.Load({{1, 1}, {9, 9}}, false);
  e.MovePoint(1, {4, 5});  // records old - new = (-3, -4)
  EXPECT_EQ(text(e), "4,5 9,9 @0");
  // The point is put elsewhere without a record: undo and redo shift it by
  // the delta instead of restoring positions.
  e.setPoint(0, {14, 15});
  e.Undo();
  EXPECT_EQ(text(e), "11,11 9,9 @0");
  e.Redo();
  EXPECT_EQ(text(e), "14,15 9,9 @0");
}

TEST(EditorPoints, LoadKeepsTheHistoriesAndClearEmptiesThem) {
  TGIS_EditorPoints e;
  e.Load({{0, 0}, {10, 0}}, false);
  e.AddPoint({20, 0});
  e.Load({{0, 0}, {10, 0}, {20, 0}}, false);  // the editor reloads after a rebuild
  ASSERT_TRUE(e.getUndoState());
  e.Undo();
  EXPECT_EQ(text(e), "0,0 10,0 @1");
  e.Clear();
  EXPECT_EQ(text(e), "@0");
  EXPECT_FALSE(e.getRedoState());
}
