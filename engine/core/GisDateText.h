// Date-time values (days since 1899-12-30) as ISO texts: "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM[:SS]" (a 'T' may stand for the blank) and "HH:MM:SS".
#pragma once

#include <string>

bool GisIsoStrToDateTime(const std::string& text, double& days);
// A time of day alone: the fraction of a day.
bool GisIsoStrToTime(const std::string& text, double& days);
// "YYYY-MM-DD", with " HH:MM:SS" when the time of day is not midnight.
std::string GisDateTimeToIsoStr(double days);
std::string GisTimeToIsoStr(double days);
