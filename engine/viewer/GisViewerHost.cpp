/*
 * Shared host parts: a Sleep that blocks the calling thread, the null host's tick taken from the
 * system clock, and the process-wide default host for new viewers. Setting a null default host
 * restores the null host, so GisViewerDefaultHost never returns null.
 */
#include "engine/viewer/GisViewerHost.h"

#include <chrono>
#include <thread>

#include "engine/core/GisDefs.h"

void IGIS_ViewerHost::Sleep(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t TGIS_ViewerHostNull::TickCount() { return SystemTickCount(); }

namespace {
TGIS_ViewerHostNull nullHost;
IGIS_ViewerHost* defaultHost = &nullHost;
}  // namespace

IGIS_ViewerHost* GisViewerDefaultHost() { return defaultHost; }
void GisSetViewerDefaultHost(IGIS_ViewerHost* host) { defaultHost = host ? host : &nullHost; }
