// Fixture of the Qt boundary check: names that only look like Qt pass.
#include "engine/core/QuadTree.h"
#include <queue>
// #include <QString> in a comment does not count
