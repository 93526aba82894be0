// The expression evaluator's compiler and evaluation over any text. The
// compiled program and the plain item walk must give the same answers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/core/GisSqlQuery.h"

namespace {

// The outcome of one evaluation, compared field by field between the compiled and the plain query;
// failed marks that Parse raised, and then type and text keep their defaults.
struct Answer {
  bool failed = false;
  TGIS_VariantType type = TGIS_VariantType::Empty;
  std::string text;
  bool b = false;
  double f = 0;
};

Answer evaluate(TGIS_SqlQuery& q) {
  // A field's index is its name's length modulo 5: "id" gives 2 and an int of -7, while a name of
  // 4 or 9 letters gives 4, which get answers with Null.
  auto find = [](const std::string& name) { return int32_t(name.size() % 5); };
  auto get = [](TObject*, int32_t i) -> TGIS_Variant {
    switch (i) {
      case 0: return TGIS_Variant(2.5);
      case 1: return TGIS_Variant("Abc_d%");
      case 2: return TGIS_Variant(int32_t(-7));
      case 3: return TGIS_Variant(true);
      default: return TGIS_Variant::Null();
    }
  };
  TObject obj;
  Answer a;
  try {
    // A raise here still lets the boolean and float evaluations below run, each with its own
    // default.
    TGIS_Variant v = q.Parse(nullptr, find, get, &obj);
    a.type = v.VarType();
    a.text = VarToStr(v);
  } catch (const EGIS_Exception&) {
    a.failed = true;
  }
  a.b = q.ParseAsBoolean(&obj, get, find, false);
  a.f = q.ParseAsFloat(&obj, 0, get, find);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TGIS_SqlQuery q, plain;
  plain.setPlainEvaluation(true);
  try {
    q.Prepare(text);
  } catch (const EGIS_Exception&) {
    return 0;
  }
  // Left outside a try: q has compiled the same text, so a raise from the plain query escapes and
  // ends the run.
  plain.Prepare(text);
  const Answer a = evaluate(q), b = evaluate(plain);
  // NaN never equals itself, so two NaNs count as the same answer.
  const bool sameFloat = a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
  if (a.failed != b.failed || a.type != b.type || a.text != b.text || a.b != b.b || !sameFloat)
    std::abort();
  return 0;
}
