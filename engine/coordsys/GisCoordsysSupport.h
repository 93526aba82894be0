// Internal helpers shared by the datum and projection code: the catalogue
// texts the coordinate systems use, raising the engine's exception, a few
// angle constants and number-to-text for exception details.
#pragma once

#include <cstdint>
#include <string>

namespace gis_cs {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDegToRad = 0.017453292519943295769;
// Radians per arc-second and arc-seconds per radian, as the datum formulas use them.
constexpr double kArcSecond = 4.84813681109536e-06;
constexpr double kArcSecondsPerRadian = 206264.8062471;
// Latitude beyond which datum shifts and some cylinders stop (89.75 degrees).
constexpr double kNearPole = 1.5664330036649108;

// The catalogue messages the coordinate systems give or raise.
enum class Msg {
  IniParams,
  EllipsoidNoExist,
  LatitudeInvalid,
  LongitudeInvalid,
  EastingInvalid,
  NorthingInvalid,
  CoordinateInvalid,
  OriginLatitudeInvalid,
  LatitudePoint12Invalid,
  ZoneInvalid,
  CoordinatesInvalid,
  PrjNotSolvable,
  PrjDistorted,
  LatitudeFixed,
  LongitudeFixed,
  NorthingFixed,
  EastingFixed,
  OriginLatitudeFixed,
  CentralMeridianFixed,
  StandardParallel1Fixed,
  StandardParallel2Fixed,
  ScaleFactorFixed,
};

// The current catalogue text of a message.
std::string text(Msg m);

// Raises the engine's exception with a catalogue template, a detail and a code.
[[noreturn]] void raise(Msg m, const std::string& detail = std::string(), int32_t code = 0);

// A double as text with '.', shortest exact form; "NAN"/"INF" for the others.
std::string floatText(double v);

// One correction of an angle difference into [-pi, pi].
inline double wrapOnce(double d) {
  if (d > kPi) return d - kTwoPi;
  if (d < -kPi) return d + kTwoPi;
  return d;
}

inline double clampTo(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace gis_cs
