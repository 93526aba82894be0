#!/bin/sh
# Makes the transfer of this folder (the vector set of
# tests/engine/formats/exchange/tools/make_sdts.py) and keeps the layer's
# dump beside its catalog (TVECCATD.DDF.dump.json, printed by the
# exchange_dump program of a build; the SDTS tests compare the same layer
# with OGR's SDTS driver). usage: make_fixtures.sh BUILD_DIR
set -e
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
/usr/bin/python3 "$here/../../../engine/formats/exchange/tools/make_sdts.py" "$tmp"
cp "$tmp"/vec/*.DDF "$here"/
rm -rf "$tmp"
"$1/tests/engine/formats/exchange/exchange_dump" "$here/TVECCATD.DDF" > "$here/TVECCATD.DDF.dump.json"
