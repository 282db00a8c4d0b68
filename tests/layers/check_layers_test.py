#!/usr/bin/env python3
"""The layers check on a small tree of its own: each rule catches its crossing, and what the rules
allow (a backend's own #ifdef, a name in a comment or a string) passes."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).resolve().with_name("check_layers.py")

TABLE = """\
uses a
uses b a
uses c
backend a Back
system b : curl/
system backend : windows.h
ifdef a backend : _WIN32
known c a Old.h
"""

# A tree that keeps every rule; each case adds or replaces files (None removes one).
BASE = {
    "a/Api.h": "#pragma once\nnamespace a { struct Api {}; }\n",
    "a/Back.cpp": "#ifdef _WIN32\n#include <windows.h>\n#endif\n",
    "b/Use.cpp": '#include "a/Api.h"\n#include <curl/curl.h>\nvoid f(a::Api&);\n',
    "c/Old.h": '#include "a/Api.h"\n',
}

# name, files, expected exit status, text the output must hold
CASES = [
    ("rules kept", {}, 0, "known: src/c/Old.h:1: includes \"a/Api.h\""),
    ("include of a module not used", {"a/X.cpp": '#include "b/Use.h"\n'}, 1,
     "src/a/X.cpp:1: includes \"b/Use.h\", but a/ may not use b/"),
    ("include of another module's backend", {"b/X.cpp": '\n#include "a/Back.h"\n'}, 1,
     "src/b/X.cpp:2: includes \"a/Back.h\", a backend file of a/"),
    ("system header of another module", {"a/X.cpp": "#include <curl/easy.h>\n"}, 1,
     "src/a/X.cpp:1: includes <curl/easy.h>, which only b/ may include"),
    ("system header outside the backends", {"a/X.cpp": "#include <windows.h>\n"}, 1,
     "src/a/X.cpp:1: includes <windows.h>, which only backend files may include"),
    ("compiling by system outside the backends", {"b/X.cpp": "int x;\n#if defined(_WIN32)\n#endif\n"}, 1,
     "src/b/X.cpp:2: compiles by system (_WIN32)"),
    ("name of a module not used", {"a/X.h": "struct T;\nvoid g(b::Thing*);\n"}, 1,
     "src/a/X.h:2: names b::, but a/ may not use b/"),
    ("forward declaration in a module not used", {"a/X.h": "namespace b {\nstruct Thing;\n}\n"}, 1,
     "src/a/X.h:1: names b::"),
    ("names in comments and strings", {"a/X.cpp": '// b::Thing\n/* namespace b */\nconst char* s = "b::";\n'},
     0, "every include"),
    ("known crossing gone", {"c/Old.h": None}, 1, "src/layers.txt:8: \"known c a Old.h\" excuses nothing"),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        src = pathlib.Path(root, "src")
        src.mkdir()
        (src / "layers.txt").write_text(TABLE)
        tree = dict(BASE)
        tree.update(files)
        for name, text in tree.items():
            if text is None:
                continue
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        result = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr


def main():
    failed = 0
    for name, files, status, text in CASES:
        got_status, output = run(files)
        if got_status != status or text not in output:
            failed += 1
            print(f"FAILED {name}: expected exit status {status} and \"{text}\", got {got_status}:\n{output}")
        else:
            print(f"ok {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
