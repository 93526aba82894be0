#include "engine/core/GisTokenizer.h"

#include "engine/core/GisDefs.h"

namespace {

bool isControlOrBlank(char c, char spare) {
  unsigned char u = uint8_t(c);
  return u >= 1 && u <= 32 && c != spare;
}

}  // namespace

// A lone quote is both the first and the last character: it goes.
std::string TGIS_Tokenizer::trimQuotes(const std::string& token) {
  std::string t = GisTrimBlanks(token);
  auto inner = [](const std::string& s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string(); };
  if (!t.empty() && t.back() == t.front()) {
    if (t.front() == '\'') t = inner(t);
    if (!t.empty() && t.front() == '"') t = inner(t);
  }
  return t;
}

void TGIS_Tokenizer::Execute(const std::string& text, const std::string& separators,
                             bool quoteAware) {
  Result.clear();
  std::string t = GisTrimBlanks(text);
  bool inQuotes = false;
  size_t start = 0;
  bool pending = false;
  bool prevSep = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (quoteAware && c == '"') inQuotes = !inQuotes;
    bool sep = separators.find(c) != std::string::npos && c != 0;
    if (sep && !(quoteAware && inQuotes)) {
      if (prevSep) {
        start = i + 1;
        continue;
      }
      Result.push_back(trimQuotes(t.substr(start, i - start)));
      start = i + 1;
      pending = false;
      prevSep = true;
      continue;
    }
    prevSep = false;
    pending = true;
  }
  if (pending) Result.push_back(trimQuotes(t.substr(start)));
}

void TGIS_Tokenizer::ExecuteEx(const std::string& text, char separator, char quote) {
  Result.clear();
  const size_t n = text.size();
  const char spare = separator == '\t' ? '\t' : char(0);
  size_t i = 0;
  while (i < n && isControlOrBlank(text[i], spare)) ++i;
  while (i < n) {
    std::string field;
    if (text[i] == quote) {
      size_t close = text.find(quote, i + 1);
      if (close == std::string::npos) close = n;  // unclosed: the field ends with the text
      field = text.substr(i + 1, close - i - 1);
      i = close < n ? close + 1 : n;
    } else {
      size_t e = text.find(separator, i);
      if (e == std::string::npos) e = n;
      field = text.substr(i, e - i);
      i = e;
    }
    Result.push_back(std::move(field));
    while (i < n && text[i] != separator && isControlOrBlank(text[i], spare)) ++i;
    if (i < n && text[i] == separator) {
      if (i == n - 1) Result.emplace_back();
      ++i;
      while (i < n && isControlOrBlank(text[i], spare)) ++i;
    }
    // Otherwise the text after a closing quote starts the next field.
  }
}
