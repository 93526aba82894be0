#!/usr/bin/python3
"""A small ISO 8211 writer for the tests: a data descriptive record built
from field descriptions, then data records (each a leader, a directory and
the field area). It writes the files the SDTS tests read (make_sdts.py) and
the damaged variants of the malformed-input tests.

Field description: (tag, controls, name, labels, formats), for example
("CATD", "1600;&", "CATALOG/DIRECTORY", "MODN!RCID!NAME!TYPE!FILE", "(A(4),I(6),3A)").
A repeating field's labels begin with "*".
"""

UT = b"\x1f"
FT = b"\x1e"


def _leader(length, ident, base, size_len, size_pos, level=b"3", ext=b"E"):
    if ident == b"L":
        head = b"%05d" % length + level + b"L" + ext + b"1 06"
    else:
        head = b"%05d" % length + b" " + ident + b"     "
    head += b"%05d" % base
    head += b" ! " if ident == b"L" else b"   "
    head += b"%d%d0%d" % (size_len, size_pos, 4)
    assert len(head) == 24, head
    return head


def _record(ident, fields, level=b"3"):
    """fields: list of (tag bytes, data bytes incl. terminator)."""
    size_len, size_pos = 5, 5
    area = b""
    directory = b""
    for tag, data in fields:
        directory += tag + b"%05d" % len(data) + b"%05d" % len(area)
        area += data
    directory += FT
    base = 24 + len(directory)
    length = base + len(area)
    return _leader(length, ident, base, size_len, size_pos, level) + directory + area


def ddr(fields, title=b"SDTS TRANSFER"):
    out = [(b"0000", b"0000;&   " + title + FT),
           (b"0001", b"0100;&   DDF RECORD IDENTIFIER" + FT)]
    for tag, controls, name, labels, formats in fields:
        out.append((tag.encode(), controls.encode() + name.encode() + UT + labels.encode() + UT +
                    formats.encode() + FT))
    return _record(b"L", out)


def value(v):
    if isinstance(v, bytes):
        return v
    if isinstance(v, float):
        return repr(v).encode()
    return str(v).encode()


def field(values, widths=None):
    """The data of one field: values delimited by the unit terminator, or
    fixed (widths[i] > 0: padded/cut text, bytes as they stand)."""
    out = b""
    for i, v in enumerate(values):
        b = value(v)
        w = widths[i] if widths else 0
        if w:
            out += b[:w].ljust(w) if not isinstance(v, bytes) else b
        else:
            out += b + UT
    return out + FT


def dr(number, fields, ident=b"D"):
    return _record(ident, [(b"0001", b"%d" % number + FT)] +
                   [(t.encode(), d) for t, d in fields])


def widths(formats):
    """Byte widths of the items of simple format controls ("(A(4),I(6),3A)"
    gives [4, 6, 0, 0, 0]; B widths count bits); nested groups are not
    expanded."""
    out = []
    for item in formats[1:-1].split(","):
        n = ""
        while item and item[0].isdigit():
            n, item = n + item[0], item[1:]
        w = 0
        if "(" in item:
            w = int(item[item.index("(") + 1:item.index(")")])
            if item[0] == "B":
                w //= 8
        out += [w] * (int(n) if n else 1)
    return out


def module(descriptions, records):
    """descriptions as for ddr; records: list of lists of (tag, data), data
    either the field's bytes or a list of values laid out by the field's
    format controls."""
    fmt = {d[0]: widths(d[4]) for d in descriptions}
    out = ddr(descriptions)
    for i, rec in enumerate(records):
        out += dr(i + 1, [(t, d if isinstance(d, bytes) else field(d, fmt[t])) for t, d in rec])
    return out
