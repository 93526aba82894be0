// Fixture of the Qt boundary check: an engine file that includes Qt, which
// the check must refuse.
#include "engine/core/GisDefs.h"
  #  include <QtCore/QString>
