// The cheap content checks of the exchange formats, on the first bytes of
// a file, for their entries in the layer factory's format registry: a
// shapefile main file starts with the file code 9994 (big-endian) and
// version 1000; a MIF file starts (blanks and comment-free) with "Version"
// or a header statement; a MapInfo table starts with "!table".
#pragma once

#include "platform/FormatRegistry.h"

cc::FormatMatch GisIdentifySHP(cc::ByteView head);
cc::FormatMatch GisIdentifyMIF(cc::ByteView head);
cc::FormatMatch GisIdentifyTAB(cc::ByteView head);
