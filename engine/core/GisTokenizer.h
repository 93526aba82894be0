// Splitting of texts into fields: at any of several separator characters
// (runs counting once, optional double-quote awareness), or one delimited
// line at one separator with a quote character, as in CSV files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TGIS_Tokenizer {
public:
  // Result of the last split (each split replaces it whole).
  std::vector<std::string> Result;

  // Splits the trimmed text at any of the separators; a run of separators
  // counts once, a leading separator gives an empty first token, a trailing
  // one no empty last token. Tokens pass through trimQuotes. Quote aware: a
  // separator between double quotes does not split.
  void Execute(const std::string& text, const std::string& separators, bool quoteAware = false);
  // The first token Execute(text, separator) gives, without splitting the
  // rest; false when it gives none (the text is blank).
  static bool FirstToken(std::string_view text, char separator, std::string_view& token);
  // Splits one delimited line at the separator: leading control characters
  // and blanks are skipped, a field that starts with the quote runs to the
  // next quote (or the end of the text), empty fields are kept, and a
  // separator at the very end adds an empty last field. Text right after a
  // closing quote is the next field: "q"tail,next gives q, tail, next.
  void ExecuteEx(const std::string& text, char separator, char quote = '"');

  // Trimmed; when the last character equals the first, a leading single
  // quote and the last character go, then a leading double quote and the
  // last character. A lone quote gives the empty text.
  static std::string trimQuotes(const std::string& token);
};
