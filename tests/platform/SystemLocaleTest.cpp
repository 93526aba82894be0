// The decimal separator of the user's locale, named by the environment.
#include "platform/SystemLocale.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets LC_ALL for the scope of one check.
class ScopedLcAll {
public:
  explicit ScopedLcAll(const char* value) {
    if (const char* old = std::getenv("LC_ALL")) old_ = old;
    ::setenv("LC_ALL", value, 1);
  }
  ~ScopedLcAll() {
    if (old_)
      ::setenv("LC_ALL", old_->c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }

private:
  std::optional<std::string> old_;
};

bool installed(const char* name) {
  const locale_t l = ::newlocale(LC_NUMERIC_MASK, name, locale_t(0));
  if (l == locale_t(0)) return false;
  ::freelocale(l);
  return true;
}

}  // namespace

TEST(SystemLocale, DecimalSeparatorFollowsTheEnvironment) {
  {
    ScopedLcAll c("C.UTF-8");
    EXPECT_EQ(cc::locale::SystemDecimalSeparator(), '.');
  }
  {
    ScopedLcAll unknown("xx_NOWHERE.UTF-8");  // not on the system: the dot
    EXPECT_EQ(cc::locale::SystemDecimalSeparator(), '.');
  }
  const char* comma = installed("pt_BR.UTF-8") ? "pt_BR.UTF-8" : installed("de_DE.UTF-8") ? "de_DE.UTF-8" : nullptr;
  if (!comma) {
    std::printf("[ SKIPPED  ] no locale with a decimal comma is installed\n");
    return;
  }
  ScopedLcAll c(comma);
  EXPECT_EQ(cc::locale::SystemDecimalSeparator(), ',');
  // The process's own numeric locale is untouched.
  EXPECT_EQ(std::string(::localeconv()->decimal_point), ".");
}
