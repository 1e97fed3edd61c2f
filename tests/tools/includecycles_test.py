#!/usr/bin/python3
# The include-cycle checker: it finds a cycle that runs through a .cpp file,
# leaves headers that only chain alone, names the includes that close the
# cycle; and the runtime has none.
import os
import subprocess
import sys
import tempfile

TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECKER = os.path.join(TREE, "tools", "includecycles.py")

# (name, files and the names they include, cycle expected, lines expected in the report)
CASES = [
    ("headers that chain", {"a.h": ["b.h"], "b.h": ["c.h"], "c.h": [], "a.cpp": ["a.h"]}, False, []),
    ("a .cpp reaching back up", {"low.h": [], "low.cpp": ["low.h", "top.h"], "top.h": ["low.h"]}, True,
     ["low.cpp -> ", "top.h -> "]),
    ("a loop through three units",
     {"x.h": ["y.h"], "y.h": [], "y.cpp": ["z.h"], "z.h": [], "z.cpp": ["x.h"], "w.h": ["x.h"]}, True,
     ["include cycle among 3 units"]),
    ("a unit including its own header", {"self.h": [], "self.cpp": ["self.h"]}, False, []),
    ("an include that names no file", {"m.h": ["missing.h"], "m.cpp": ["m.h"]}, False, []),
]


def run(folder):
    r = subprocess.run([sys.executable, CHECKER, folder], capture_output=True, text=True)
    return r.returncode, r.stdout


def main():
    failed = 0
    for name, files, cycle, lines in CASES:
        with tempfile.TemporaryDirectory() as d:
            for fname, includes in files.items():
                with open(os.path.join(d, fname), "w") as f:
                    f.write("".join('#include "%s"\n' % i for i in includes))
            rc, out = run(d)
        problems = []
        if rc != (1 if cycle else 0):
            problems.append("exit status %d" % rc)
        problems += ["no line with %r" % want for want in lines if want not in out]
        if problems:
            failed += 1
            print("FAIL %s: %s\n%s" % (name, "; ".join(problems), out))
    rc, out = run(os.path.join(TREE, "runtime"))
    if rc != 0:
        failed += 1
        print("FAIL runtime/ has an include cycle:\n%s" % out)
    print("%d of %d checks failed" % (failed, len(CASES) + 1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
