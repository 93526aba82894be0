#!/usr/bin/env python3
"""Generates engine/core/GisResourceData.inc, the engine's message catalogue.

Run by hand, once, when the catalogue changes (the build never runs it):

    python3 scripts/gen_messages.py MESSAGES.md [proj.db] > engine/core/GisResourceData.inc

MESSAGES.md is the markdown document that holds the catalogue's tables: the
section whose level-one heading ends in ": Message catalogue" is read, up to
the next level-one heading. proj.db (default
/usr/share/proj/proj.db) gives the names of the EPSG areas of use that the
document does not quote. Captions of the legend dialogs that the document
does not give are the plain English ones listed below.

Each output row is GIS_RS(variable, group, lookup key, English default), in
the order in which lookup handlers are offered the entries.
"""
import re
import sqlite3
import sys

GROUPS = ["", "BTN", "ERR", "GENERAL", "LEGEND", "ATTRIBUTES", "PREVIEW", "GPS", "BUSY", "EPSG"]
COUNTS = {"": 3, "BTN": 9, "ERR": 72, "GENERAL": 8, "LEGEND": 146, "ATTRIBUTES": 21,
          "PREVIEW": 6, "GPS": 9, "BUSY": 11, "EPSG": 474}
UNGROUPED = ["GIS_RS_CHARSET", "GIS_RS_NOT_IMPLEMENTED", "GIS_RS_SHOULD_NOT_BE_CALLED"]
KEYS = {"GIS_RS_LEGEND_TAB_PARAMS": "GIS_RS_LEGEND_TAB_PRAMS",
        "GIS_RS_LEGEND_TEXT_DEFAULTLABEL": "GIS_RS_LEGEND_TEXT_TEST"}
ERR_0247 = "0247 Second standard parallel out of scope - corrected."

# Legend captions not given by the document.
LEGEND = {
    "NONE": "(none)", "SEC_VISIBLE": "Visible", "SEC_HIDDEN": "Hidden", "SEC_SCALE": "Scale",
    "SEC_QUERY": "Query", "SEC_RENDERER": "Renderer", "PAG_LAYER": "Layer",
    "PAG_SECTION": "Section", "PAG_RENDERER": "Renderer", "PAG_LINE": "Line",
    "PAG_AREA": "Area", "PAG_MARKER": "Marker", "PAG_LABEL": "Label", "PAG_CHART": "Chart",
    "PAG_PIXEL": "Pixel", "PAG_GRID": "Grid", "TAB_FIRST": "&First", "TAB_SECOND": "Secon&d",
    "TAB_LINE": "&Line", "TAB_AREA": "&Area", "TAB_OUTLINE": "&Outline",
    "TAB_MARKER": "&Marker", "TAB_LABEL": "&Label", "TAB_POSITION": "&Position",
    "TAB_SMART": "&Smart size", "TAB_CHART": "&Chart", "TAB_VALUES14": "Values &1-4",
    "TAB_VALUES58": "Values &5-8", "PRM_VISIBLE": "&Visible", "PRM_PATH": "&Path",
    "PRM_NAME": "&Name", "PRM_CAPTION": "&Caption", "PRM_PROJECTION": "P&rojection",
    "PRM_SELECT": "&Selectable", "PRM_CACHEDPAINT": "&Cached paint",
    "PRM_INCREMENTALPAINT": "&Incremental paint", "PRM_LABELSONTOP": "&Labels on top",
    "PRM_MINSCALE": "Mi&nimum scale", "PRM_SCALE_CURRENT": "Current scale",
    "PRM_MAXSCALE": "Ma&ximum scale", "PRM_TRANSPARENCY": "&Transparency",
    "PRM_ADDITION": "&Addition", "PRM_INFO": "&Info", "PRM_COMMENTS": "C&omments",
    "PRM_CODEPAGE": "Code &page", "PRM_OUTCODEPAGE": "&Output code page",
    "PRM_IGNORESHAPEPARAMS": "&Ignore shape parameters", "PRM_LEGEND": "&Legend",
    "PRM_ZONES": "&Zones", "PRM_MINVAL": "Mi&nimum value", "PRM_MAXVAL": "Ma&ximium value",
    "PRM_STARTCOLOR": "&Start color", "PRM_ENDCOLOR": "&End color",
    "PRM_DEFAULTCOLOR": "&Default color", "PRM_STARTSIZE": "S&tart size",
    "PRM_ENDSIZE": "E&nd size", "PRM_DEFAULTSIZE": "De&fault size", "PRM_ROUND": "&Round",
    "PRM_STYLE": "&Style", "PRM_WIDTH": "&Width", "PRM_HEIGHT": "&Height",
    "PRM_USERENDERER": "&Use renderer", "PRM_COLOR": "&Color", "PRM_BITMAP": "&Bitmap",
    "PRM_PATTERN": "&Pattern", "PRM_SYMBOL": "S&ymbol", "PRM_SYMBOLGAP": "Symbol &gap",
    "PRM_SYMBOLROTATE": "Symbol &rotate", "PRM_SYMBOLSIZE": "Symbol si&ze",
    "PRM_SIZE": "Si&ze", "PRM_FIELD": "&Field", "PRM_VALUE": "&Value", "PRM_FONT": "F&ont",
    "PRM_POSITION": "&Position", "PRM_FLOW": "F&low", "PRM_ALIGNMENT": "&Alignment",
    "PRM_SINGLELINE": "Single line", "PRM_LEFTJUSTIFY": "Left justify", "PRM_CENTER": "Center",
    "PRM_RIGHTJUSTIFY": "Right justify", "PRM_FOLLOW": "Follow",
    "PRM_AVOIDOVERLAP": "Avoid &overlapping", "PRM_AVOIDDUPLICATES": "Avoid &duplicates",
    "PRM_MINIMUM": "Mi&nimum", "PRM_MAXIMUM": "Ma&ximum", "PRM_MIN": "Min", "PRM_MAX": "Max",
    "PRM_VALUES": "&Values", "PRM_LEGENDS": "&Legends", "PRM_RED": "&Red",
    "PRM_GREEN": "&Green", "PRM_BLUE": "&Blue", "PRM_BRIGHTNESS": "Br&ightness",
    "PRM_CONTRAST": "C&ontrast", "PRM_INVERSION": "&Inversion", "PRM_GRAYSCALE": "Gr&ayscale",
    "PRM_HISTOGRAM": "&Histogram", "PRM_INCLUDEINLEGEND": "Include in le&gend",
    "PRM_SHADOW": "&Shadow", "DLGFONT": "Font", "DLGFONT_LBLFONTS": "&Fonts",
    "DLGFONT_LBLCHARS": "&Characters", "DLGFONT_GRPSTYLES": "Styles",
    "DLGFONT_CHKBOLD": "&Bold", "DLGFONT_CHKITALIC": "&Italic",
    "DLGFONT_CHKUNDELINE": "&Underline", "DLGFONT_STRIKEOUT": "&Strikeout",
    "DLGBITMAP": "Bitmap", "DLGSYMBOL": "Symbol", "DLGSYMBOL_TRANSPARENT": "&Transparent",
    "DLGSYMBOL_FONT": "&Font", "DLGSYMBOL_FILE": "F&ile", "WIZARD_RENDER": "Render wizard",
    "WIZARD_GRID": "Grid wizard", "WIZARD_RDBUNIQUE": "&Unique values",
    "WIZARD_RDBCONTINOUS": "&Continuous values", "WIZARD_LBLUNIQUE": "Unique values",
    "WIZARD_LBLMIN": "Minimum", "WIZARD_LBLMAX": "Maximum", "WIZARD_LBLSTEP": "Step",
    "WIZARD_LBLLEGSTEP": "Legend step", "WIZARD_CHKAVG": "&Average", "WIZARD_CHKLOG": "&Logarithmic",
    "WIZARD_GRPSHAPE": "Shape", "WIZARD_GRPVALUE": "Value", "WIZARD_RDBMARKER": "&Marker",
    "WIZARD_RDBLINE": "&Line", "WIZARD_RDBAREA": "&Area", "WIZARD_RBDSIZE": "&Size",
    "WIZARD_RBDCOLOR": "&Color", "WIZARD_OUTLINEWIDTH": "Outline &width",
    "WIZARD_OUTLINECOLOR": "Outline c&olor",
}


def part_text(path):
    text = open(path, encoding="utf-8").read()
    m = re.search(r"^# [^\n]*: Message catalogue$", text, re.M)
    if not m:
        raise SystemExit("no message catalogue section in " + path)
    end = text.find("\n# ", m.end())
    return text[m.start():end if end > 0 else len(text)]


def table_rows(text):
    rows = {}
    for line in text.splitlines():
        m = re.match(r"^\| `(GIS_RS_[A-Z0-9_]+)` \| (.*) \|\s*$", line)
        if not m:
            continue
        name, cell = m.group(1), m.group(2)
        if cell.startswith('"') and cell.endswith('"'):
            rows[name] = cell[1:-1]
        elif name == "GIS_RS_ERR_STANDARDPARALLEL_2_FIXED":
            rows[name] = ERR_0247
        else:
            raise SystemExit("unreadable row: " + line)
    return rows


def group_of(name):
    if name in UNGROUPED:
        return ""
    rest = name[len("GIS_RS_"):]
    for g in GROUPS[1:]:
        if rest.startswith(g + "_"):
            return g
    raise SystemExit("no group: " + name)


def epsg_codes(text):
    m = re.search(r"The codes, ascending: (.*?)\.\n", text)
    codes = []
    for part in m.group(1).split(", "):
        a, _, b = part.partition(" to ")
        codes.extend(range(int(a), int(b or a) + 1))
    return codes


def main():
    src = sys.argv[1]
    db = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/proj/proj.db"
    text = part_text(src)
    rows = table_rows(text)

    # Legend names in order, with the defaults the document gives.
    m = re.search(r"`GIS_RS_LEGEND_` followed by (.*?) \(in this order\)", text)
    legend = ["GIS_RS_LEGEND_" + n.strip() for n in m.group(1).split(",")]
    for f in re.finditer(r"`(GIS_RS_LEGEND_DLG[A-Z]+_FILTER)` is \"(.*?)\"[;.]", text):
        rows[f.group(1)] = f.group(2)
    for n in legend:
        if n not in rows:
            rows[n] = LEGEND[n[len("GIS_RS_LEGEND_"):]]

    # EPSG areas: quoted names first, then the engine's own, then proj.db.
    quoted = {int(c): n for n, c in re.findall(r"\"([^\"]+)\" for (\d+)", text)}
    own = {int(c): n for c, n in re.findall(r"(9010\d\d) \"([^\"]+)\"", text)}
    con = sqlite3.connect(db)
    names = dict(con.execute("select cast(code as integer), name from extent where auth_name='EPSG'"))
    epsg = []
    for c in epsg_codes(text):
        name = quoted.get(c) or own.get(c) or names.get(c)
        if name is None:
            raise SystemExit("no area name for %d" % c)
        epsg.append(("GIS_RS_EPSG_%d" % c, name))

    entries = []
    for n, v in rows.items():
        if not n.startswith("GIS_RS_LEGEND_"):
            entries.append((n, v))
    by_group = {g: [] for g in GROUPS}
    for n, v in entries:
        by_group[group_of(n)].append((n, v))
    by_group["ERR"].sort(key=lambda e: e[1][:4])
    by_group["LEGEND"] = [(n, rows[n]) for n in legend]
    by_group["EPSG"] = epsg
    by_group[""].sort(key=lambda e: UNGROUPED.index(e[0]))
    # Handlers are offered LAYERBADEXTENT right after LAYERSQLERROR.
    err = by_group["ERR"]
    item = next(e for e in err if e[0] == "GIS_RS_ERR_LAYERBADEXTENT")
    err.remove(item)
    err.insert(next(i for i, e in enumerate(err) if e[0] == "GIS_RS_ERR_LAYERSQLERROR") + 1, item)

    for g in GROUPS:
        if len(by_group[g]) != COUNTS[g]:
            raise SystemExit("group %r has %d entries, expected %d" % (g, len(by_group[g]), COUNTS[g]))

    def c_string(s):
        return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'

    out = ["// Generated by scripts/gen_messages.py; do not edit by hand.",
           "// GIS_RS(variable, group, lookup key, English default), in the order",
           "// in which lookup handlers are offered the entries."]
    for g in GROUPS:
        for n, v in by_group[g]:
            out.append("GIS_RS(%s, %s, %s, %s)" % (n, c_string(g), c_string(KEYS.get(n, n)), c_string(v)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
