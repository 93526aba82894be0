#!/bin/sh
# Makes the untiled coverage of this folder (the "cov" set of
# tests/engine/formats/exchange/tools/make_vpf.py: roads with their edges
# and value descriptions) and keeps the layer's dump beside the feature
# table (roadl.lft.dump.json, printed by the exchange_dump program of a
# build). usage: make_fixtures.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
/usr/bin/python3 "$here/../../../engine/formats/exchange/tools/make_vpf.py" "$tmp"
for f in roadl.lft roadl.lfx edg edx char.vdt; do cp "$tmp/cov/$f" "$here/"; done
rm -rf "$tmp"
"$1/tests/engine/formats/exchange/exchange_dump" "$here/roadl.lft" > "$here/roadl.lft.dump.json"
