// Queries of the user's locale, without a window library.
#pragma once

namespace cc::locale {

// The decimal separator of the user's numeric locale: ',' or '.'. The
// locale is named by the environment as usual (LC_ALL, then LC_NUMERIC,
// then LANG); a locale the system does not have gives '.'. The process's
// own C locale is neither read nor changed.
char SystemDecimalSeparator();

}  // namespace cc::locale
