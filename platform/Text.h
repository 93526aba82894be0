// Small text helpers shared by the program and the engine.
#pragma once

#include <string>
#include <string_view>

// The text without the blanks, tabs, line breaks and other control bytes
// (up to ' ') at either end.
std::string Trim(std::string_view text);
