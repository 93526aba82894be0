#!/usr/bin/env bash
# Sets up the machine with what the program needs (no test tools), builds,
# and starts the colony counter.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exe="${BUILD_DIR:-build}/app/ui/colony-counter"
if [ -x "$exe" ]; then
  exec "$exe" "$@"
else
  echo "Built. The main window is not part of this build yet."
fi
