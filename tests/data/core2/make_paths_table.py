#!/usr/bin/python3
# Writes paths_table.tsv: expected results of GetPathAbsolute and
# GetPathRelative computed with Python's os.path (run with /usr/bin/python3).
# Stored paths may use '\' as separator: it is taken as '/' before Python
# sees the path. The test runs with /usr/share as the current folder, and a
# base folder that does not exist resolves against it. GetPathRelative gives
# the absolute path when the two share nothing but the root.
import os, posixpath

CWD = "/usr/share"

def absolute(base, path):
    p = path.replace("\\", "/")
    b = base.replace("\\", "/") if base and os.path.isdir(base.replace("\\", "/")) else CWD
    r = posixpath.normpath(posixpath.join(b, p))
    if r.startswith("//"):
        r = "/" + r.lstrip("/")
    if p.endswith("/") and r != "/":
        r += "/"
    return r

def relative(base, path):
    b = absolute("", base)
    p = absolute("", path)
    bf = b.strip("/").split("/")[0]
    pf = p.strip("/").split("/")[0]
    if not bf or not pf or bf[0] != pf[0]:
        return p
    r = posixpath.relpath(p, b)
    return r

ABS = [
    ("/usr/lib", "x.ini"),
    ("/usr/lib", "../share/x.ini"),
    ("/usr/lib", "a/./b/../c.tif"),
    ("/usr/lib", "/etc/passwd"),
    ("/usr/lib", "a\\b\\c.shp"),
    ("/usr/lib", "a\\\\b//c.shp"),
    ("/usr/lib", "../../../../x"),
    ("/usr/lib", "dir/"),
    ("/usr/lib/", "y"),
    ("\\usr\\lib", "z.txt"),
    ("/no/such/folder", "x.ini"),
    ("", "x.ini"),
    ("", "../x.ini"),
    ("", "./a/b/"),
    ("", "/a/../../b"),
    # absolute paths that are, or look nearly, normal already
    ("/usr/lib", "/"),
    ("/usr/lib", "/a/.b/..c/d./e.."),
    ("/usr/lib", "/a/b/"),
    ("/usr/lib", "/.."),
    ("/usr/lib", "/."),
    ("/usr/lib", "/a/."),
    ("/usr/lib", "/a/.."),
    ("/usr/lib", "/a/b/./"),
    ("/usr/lib", "/a/b/../"),
    ("/usr/lib", "//a//b/"),
    ("/usr/lib", "/a/./b"),
]
REL = [
    ("/usr/lib/", "/usr/lib/a.tif"),
    ("/usr/lib", "/usr/share/img/a.tif"),
    ("/usr/lib/x/y/", "/usr/lib/a/b.tif"),
    ("/usr/lib", "/etc/a.tif"),
    ("/usr/lib/", "/usr/lib/sub/deeper/a.tif"),
    ("/usr/lib\\", "\\usr\\lib\\a.tif"),
    ("/usr/lib", "/usr/libx/a.tif"),
]

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "paths_table.tsv"), "w") as f:
    for b, p in ABS:
        f.write("abs\t%s\t%s\t%s\n" % (b, p, absolute(b, p)))
    for b, p in REL:
        f.write("rel\t%s\t%s\t%s\n" % (b, p, relative(b, p)))
