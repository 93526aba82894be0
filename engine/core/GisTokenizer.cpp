#include "engine/core/GisTokenizer.h"

#include <string_view>

#include "engine/core/GisDefs.h"

namespace {

bool isControlOrBlank(char c, char spare) {
  unsigned char u = uint8_t(c);
  return u >= 1 && u <= 32 && c != spare;
}

// The text without the blanks (any byte up to ' ') at both ends, as
// GisTrimBlanks gives it, in place.
std::string_view trimmedView(std::string_view t) {
  size_t a = 0, b = t.size();
  while (a < b && uint8_t(t[a]) <= ' ') ++a;
  while (b > a && uint8_t(t[b - 1]) <= ' ') --b;
  return t.substr(a, b - a);
}

// A token as trimQuotes gives it, in place.
std::string_view unquotedView(std::string_view token) {
  std::string_view t = trimmedView(token);
  auto inner = [](std::string_view s) { return s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string_view(); };
  if (!t.empty() && t.back() == t.front()) {
    if (t.front() == '\'') t = inner(t);
    if (!t.empty() && t.front() == '"') t = inner(t);
  }
  return t;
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
  // The tokens are views of the text until each is written into Result,
  // over the texts of the last split (their room reused): a line's split
  // allocates nothing once its tokens fit. A text that is itself one of
  // the results is split from a copy.
  std::string copy;
  std::string_view whole = text;
  for (const std::string& r : Result)
    if (&r == &text) {
      copy = text;
      whole = copy;
      break;
    }
  const std::string_view t = trimmedView(whole);
  size_t count = 0;
  auto put = [&](std::string_view token) {
    if (count < Result.size()) Result[count].assign(token.data(), token.size());
    else Result.emplace_back(token);
    ++count;
  };
  bool inQuotes = false;
  size_t start = 0;
  bool pending = false;
  bool prevSep = false;
  // One separator (the common case) is compared alone, not searched for.
  const bool one = separators.size() == 1;
  const char only = one ? separators[0] : char(0);
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (quoteAware && c == '"') inQuotes = !inQuotes;
    bool sep = c != 0 && (one ? c == only : separators.find(c) != std::string::npos);
    if (sep && !(quoteAware && inQuotes)) {
      if (prevSep) {
        start = i + 1;
        continue;
      }
      put(unquotedView(t.substr(start, i - start)));
      start = i + 1;
      pending = false;
      prevSep = true;
      continue;
    }
    prevSep = false;
    pending = true;
  }
  if (pending) put(unquotedView(t.substr(start)));
  Result.resize(count);
}

bool TGIS_Tokenizer::FirstToken(std::string_view text, char separator, std::string_view& token) {
  size_t a = 0;
  while (a < text.size() && uint8_t(text[a]) <= ' ') ++a;
  if (a == text.size()) return false;
  // The token runs to the first separator (one of code 0 splits nothing)
  // or the end; blanks after it go as the token is trimmed, so the end of
  // the text need not be trimmed first.
  const size_t at = separator == 0 ? std::string_view::npos : text.find(separator, a);
  token = unquotedView(text.substr(a, at == std::string_view::npos ? at : at - a));
  return true;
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
