// The replay over the plate photographs at full size, through the main
// window: the photographs are opened as the user opens them, a recipe of a
// gray conversion, a binarization and a circle count is recorded, and
// "Replicar Algoritmo" runs it on every image. Prints the replay's time per
// image, then the time of each stage run directly on each image, with the
// count found beside the people's count (counts.csv).
//
// Environment: CC_BENCH_PLATES (folder of plate*.jpg, default the shared
// plates), CC_BENCH_THRESHOLD (default 120), CC_BENCH_RADII ("4 - 30").
// Output lines: "replay <images> <total ms> <ms per image>", then one
// "image <name> <load> <gray> <binarize> <count> <total ms> <count> <people>
// <edge pixels>" line per photograph (times in ms).
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/effects/Teffects.h"
#include "app/ui/Unit1.h"
#include "platform/widgets/DialogsScripted.h"
#include "platform/NumText.h"
#include "platform/Picture.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

std::string Fixed(double v) { return FormatFloat("0.0", v); }

// name -> count, from "file,count" lines.
std::map<std::string, std::string> PeoplesCounts(const fs::path& csv) {
  std::map<std::string, std::string> counts;
  std::ifstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    std::string value = line.substr(comma + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    counts[line.substr(0, comma)] = value;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InitPictureFormats();

  const fs::path folder = Env("CC_BENCH_PLATES", CC_SHARED_DIR "/plates");
  const int threshold = StrToInt(Env("CC_BENCH_THRESHOLD", "120"));
  const std::string radii = Env("CC_BENCH_RADII", "4 - 30");
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".jpg") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no photographs in %s\n", folder.string().c_str());
    return 1;
  }

  auto scripted = std::make_unique<TDialogsScripted>();
  TDialogsScripted* dialogs = scripted.get();
  TDialogs::SetCurrent(std::move(scripted));
  TForm1 form(nullptr, CC_SOURCE_DIR "/app/resources/");
  dialogs->QueueOpenFiles(files);
  form.Label10Click(nullptr);
  form.RecordStep("GrayScale", 1);
  form.RecordStep("Binarization: " + IntToStr(threshold), 2);
  form.RecordStep("Hought Circle: " + radii, 3);
  TForm1::RegisterReplay();

  const auto t0 = Clock::now();
  form.Label1Click(nullptr);
  const auto t1 = Clock::now();
  if (!dialogs->Messages.empty() || !dialogs->Exceptions.empty()) {
    std::fprintf(stderr, "the replay reported a problem\n");
    return 1;
  }
  const double total = Ms(t0, t1);
  std::printf("replay %zu %s %s\n", files.size(), Fixed(total).c_str(),
              Fixed(total / double(files.size())).c_str());

  // Each stage on its own, per image, as the replay runs it.
  const auto people = PeoplesCounts(folder / "counts.csv");
  const size_t dash = radii.find(" - ");
  const int minR = StrToInt(radii.substr(0, dash)), maxR = StrToInt(radii.substr(dash + 3));
  for (size_t i = 0; i < files.size(); ++i) {
    const auto a = Clock::now();
    Bitmap24 bmp;
    form.LoadImageBitmap(bmp, int(i));
    const auto b = Clock::now();
    TEffects::ConvertToGray(bmp);
    const auto c = Clock::now();
    TEffects::ApplyThreshold(bmp, threshold);
    TEffects::OutlineRegions(bmp);
    const auto d = Clock::now();
    int64_t edges = 0;
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x) edges += bmp.ScanLine(y)[size_t(x) * 3 + 2] == 255;
    const auto d2 = Clock::now();
    const int32_t n = TEffects::CountCirclesInBitmap(bmp, minR, maxR);
    const auto e = Clock::now();
    const std::string name = fs::path(files[i]).filename().string();
    const auto it = people.find(name);
    std::printf("image %s %s %s %s %s %s %d %s %lld\n", name.c_str(), Fixed(Ms(a, b)).c_str(),
                Fixed(Ms(b, c)).c_str(), Fixed(Ms(c, d)).c_str(), Fixed(Ms(d2, e)).c_str(),
                Fixed(Ms(a, e) - Ms(d, d2)).c_str(), n, it == people.end() ? "-" : it->second.c_str(),
                static_cast<long long>(edges));
    if (form.ImageResults[i] != IntToStr(n)) {
      std::fprintf(stderr, "%s: the replay counted %s, the direct run %d\n", name.c_str(),
                   form.ImageResults[i].c_str(), n);
      return 1;
    }
  }
  return 0;
}
