#include "platform/SystemLocale.h"

#include <langinfo.h>
#include <locale.h>

namespace cc::locale {

char SystemDecimalSeparator() {
  // A locale object of its own: setlocale would change the whole process.
  const locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", locale_t(0));
  if (loc == locale_t(0)) return '.';
  const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
  const char sep = radix && radix[0] == ',' && radix[1] == '\0' ? ',' : '.';
  ::freelocale(loc);
  return sep;
}

}  // namespace cc::locale
