#!/usr/bin/env bash
# Writes the CGM files of GNU plotutils (Debian package plotutils) that the
# symbol tests read, in the binary and the clear-text encoding:
#   graph_*.cgm  a framed plot of three points with circle markers and the
#                filled triangle under them (frame, tick lines, a polygon)
#   shapes_*.cgm a circle, a reversed arc, an ellipse and a box from pic2plot
# The files carry the day they were written; the tests read only geometry.
set -euo pipefail
cd "$(dirname "$0")"
points=$'0 0\n10 10\n20 0\n'
printf '%s' "$points" | graph -T cgm -S 4 0.1 -C -q 0.3 > graph_binary.cgm
printf '%s' "$points" | CGM_ENCODING=clear_text graph -T cgm -S 4 0.1 -C -q 0.3 > graph_text.cgm
shapes=$'.PS\ncircle rad 0.5\nmove\narc cw\nmove\nellipse wid 1 ht 0.5\nmove\nbox\n.PE\n'
printf '%s' "$shapes" | pic2plot -T cgm > shapes_binary.cgm
printf '%s' "$shapes" | CGM_ENCODING=clear_text pic2plot -T cgm > shapes_text.cgm
