/*
 * Helpers that check the engine's coordinate systems against PROJ. `make` builds a projection from
 * its code, and `degreesPipeline` wraps an operation so it takes degrees. `runProj` transforms a
 * list of points through the PROJ library when the build has it, and otherwise through the `cct`
 * command-line tool. Either way, a point that fails comes back as three NaNs, so results always
 * line up index by index with the input.
 */
#include "CoordsysTestSupport.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <unistd.h>

#ifdef CC_HAVE_PROJ
#include <proj.h>
#endif

namespace cstest {

// The lists are set up before the lookup. An unknown code gives null, and a known one gives a copy
// of the listed prototype.
TGIS_ProjectionPtr make(const std::string& code) {
  initLists();
  const TGIS_ProjectionAbstract* proto = ProjectionList->FindEx(code);
  if (!proto) return nullptr;
  return proto->CreateCopy();
}

// This is the shortest text that reads back as the same double.
std::string num(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

// The shell check runs once per program and its answer is kept.
[[maybe_unused]] bool haveCct() {
  static const bool have = std::system("command -v cct >/dev/null 2>&1") == 0;
  return have;
}

}  // namespace

bool haveProj() {
#ifdef CC_HAVE_PROJ
  return true;
#else
  return haveCct();
#endif
}

std::string degreesPipeline(const std::string& operation) {
  return "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step " + operation;
}

namespace {

// Seventeen significant digits let `cct` read back exactly the double that was written.
std::string numText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

// Tokens are split on spaces and tabs. A token that `from_chars` rejects becomes NaN, so the later
// columns keep their positions; "1 x 3" gives {1, NaN, 3}. A blank line gives false.
bool parseNumbers(const std::string& line, std::vector<double>& out) {
  out.clear();
  const char* p = line.data();
  const char* end = p + line.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p >= end) break;
    double v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) {
      // cct writes "inf"/"-inf" and "nan" for points it cannot convert.
      const char* q = p;
      while (q < end && *q != ' ' && *q != '\t') ++q;
      out.push_back(std::numeric_limits<double>::quiet_NaN());
      p = q;
      continue;
    }
    out.push_back(v);
    p = r.ptr;
  }
  return !out.empty();
}

}  // namespace

namespace {

// Each point is written with its index as a fourth column, and the output lines are matched back
// to their points by that column.
[[maybe_unused]] std::vector<std::array<double, 3>> runCct(const std::string& operation,
                                          const std::vector<std::array<double, 3>>& points, bool inverse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 3>> result(points.size(), {nan, nan, nan});
  char name[] = "/tmp/cs_cct_XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return result;
  close(fd);
  {
    std::ofstream f(name);
    for (size_t i = 0; i < points.size(); ++i)
      f << numText(points[i][0]) << ' ' << numText(points[i][1]) << ' ' << numText(points[i][2]) << ' ' << i
        << '\n';
  }
  // `-d 12` asks for twelve decimals, and `-I` runs the operation inverted.
  const std::string cmd = std::string("cct -d 12 ") + (inverse ? "-I " : "") + operation + " " + name + " 2>/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe) {
    std::string line;
    char buf[512];
    size_t next = 0;
    while (std::fgets(buf, sizeof buf, pipe)) {
      line = buf;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (line.empty() || (line[0] == ' ' && line.find('(') != std::string::npos)) continue;
      if (line[0] == '#') {
        ++next;  // an error record: the point stays NaN
        continue;
      }
      std::vector<double> nums;
      if (!parseNumbers(line, nums) || nums.size() < 4) continue;
      const double t = nums[3];
      // A non-finite or out-of-range index column falls back to the slot after the last one
      // filled. For example, a line with a NaN index after point 2 lands in slot 3.
      size_t idx = std::isfinite(t) ? static_cast<size_t>(std::llround(t)) : next;
      if (idx >= result.size()) idx = next;
      if (idx < result.size()) result[idx] = {nums[0], nums[1], nums[2]};
      next = idx + 1;
    }
    pclose(pipe);
  }
  std::remove(name);
  return result;
}

}  // namespace

std::vector<std::array<double, 3>> runProj(const std::string& operation,
                                           const std::vector<std::array<double, 3>>& points, bool inverse) {
#ifdef CC_HAVE_PROJ
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::array<double, 3>> result(points.size(), {nan, nan, nan});
  PJ_CONTEXT* ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ* op = proj_create(ctx, operation.c_str());
  if (op) {
    for (size_t i = 0; i < points.size(); ++i) {
      // The error is cleared for each point, so one point's failure is not reported against the
      // next.
      proj_errno_reset(op);
      const PJ_COORD r =
          proj_trans(op, inverse ? PJ_INV : PJ_FWD, proj_coord(points[i][0], points[i][1], points[i][2], 0));
      // A point is kept only when there is no error and both x and y are finite; otherwise it
      // stays NaN.
      if (proj_errno(op) == 0 && r.xyz.x != HUGE_VAL && std::isfinite(r.xyz.x) && std::isfinite(r.xyz.y))
        result[i] = {r.xyz.x, r.xyz.y, r.xyz.z};
    }
    proj_destroy(op);
  }
  proj_context_destroy(ctx);
  return result;
#else
  return runCct(operation, points, inverse);
#endif
}

}  // namespace cstest
