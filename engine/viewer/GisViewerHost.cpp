#include "engine/viewer/GisViewerHost.h"

#include "engine/core/GisDefs.h"

uint32_t TGIS_ViewerHostNull::TickCount() { return SystemTickCount(); }

namespace {
TGIS_ViewerHostNull nullHost;
IGIS_ViewerHost* defaultHost = &nullHost;
}  // namespace

IGIS_ViewerHost* GisViewerDefaultHost() { return defaultHost; }
void GisSetViewerDefaultHost(IGIS_ViewerHost* host) { defaultHost = host ? host : &nullHost; }
