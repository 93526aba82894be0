// Labels along lines: looks along the screen points of one part of a line
// for a stretch straight enough to carry the whole text, places the text
// parallel to it (beside the line or centred on it), reading from left to
// right, and asks for room before it is drawn. Pure placement in pixels;
// the caller converts the points and draws the turned text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/core/GisTypes.h"

// Distance between pixels, rounded to an integer (0 for the same pixel).
int32_t GisArcLabelDist(TPoint a, TPoint b);

// Keeps the first point and each further one at least 5 pixels from the
// last kept; returns the number kept (written to out from its start).
int32_t GisArcLabelCollect(std::span<const TPoint> screen, std::vector<TPoint>& out);

struct TGIS_ArcLabelPlace {
  TPoint S, E;      // the text's chord, left to right
  TPoint T1, T2;    // the chord moved across by the text height
  bool Flipped = false;
  TPoint Origin;    // top-left corner of the turned text
  double Angle = 0; // radians, as the drawing surface takes it
};

// Finds the place for a text w x h along the n points p. lineOffset is half
// the drawn line's thickness; centred puts the text over the line. room
// (may be empty) is asked with S, E, T1, T2 and may refuse.
bool GisArcLabelPlace(std::span<const TPoint> p, int32_t w, int32_t h, int32_t lineOffset,
                      bool centred,
                      const std::function<bool(TPoint, TPoint, TPoint, TPoint)>& room,
                      TGIS_ArcLabelPlace& place);
