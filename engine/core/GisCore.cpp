#include "engine/core/GisCore.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSymbol.h"
#include "platform/SystemLocale.h"

namespace {
bool g_initialized = false;
}

void GisCoreInit() {
  if (g_initialized) return;
  // 1. Message catalogue: every text gets its English default.
  GisLocalizedStrings(nullptr);
  // 2. The current-directory lock is a function-local lock of the paths
  //    unit and needs no start-up step.
  // 3. The system's decimal separator is the first one number readers try.
  GisSetDotStrSeparator(cc::locale::SystemDecimalSeparator());
  // 4. The global password store.
  GisPasswordList();
  // 5. The shared symbol list.
  GisSymbolInit();
  g_initialized = true;
}

void GisCoreDone() {
  if (!g_initialized) return;
  GisPasswordListFree();
  GisSymbolDone();
  LocalizedNotifcation().Clear();
  g_initialized = false;
}

bool GisCoreInitialized() { return g_initialized; }
