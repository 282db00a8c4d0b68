#!/usr/bin/env python3
"""Checks the files of src/ against the house rules written in src/layers.txt.

A file of src/MODULE/ may include (and name, as NAME::) another module only where "uses" lets MODULE
use it; a backend file only from its own module; a system header named on a "system" line only from
the modules (or backend files) named there; and compile by operating system (#if _WIN32...) only where
an "ifdef" line lets it. Prints each offending file:line with the rule, then the crossings that "known"
lines excuse for now. Exit status 1 when anything offends, or when a "known" line excuses nothing.
  check_layers.py [SOURCE_ROOT]      (default: the checkout this script is in)
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


class Table:
    def __init__(self, path):
        self.uses = {}  # module -> modules it may use
        self.uses_line = {}  # module -> line number of its "uses" line
        self.backend = {}  # module -> file names (no suffix)
        self.system = []  # (who, header patterns, line number)
        self.ifdef = []  # (who, macros, line number)
        self.known = []  # dicts: line, module, used, files, hits
        for number, raw in enumerate(path.read_text().splitlines(), 1):
            words = raw.split("#", 1)[0].split()
            if len(words) < 2:
                continue
            kind, rest = words[0], words[1:]
            if kind == "uses":
                self.uses[rest[0]] = set(rest[1:])
                self.uses_line[rest[0]] = number
            elif kind == "backend":
                self.backend[rest[0]] = set(rest[1:])
            elif kind in ("system", "ifdef") and ":" in rest:
                cut = rest.index(":")
                (self.system if kind == "system" else self.ifdef).append(
                    (set(rest[:cut]), rest[cut + 1:], number))
            elif kind == "known" and len(rest) >= 3:
                self.known.append({"line": number, "text": raw.strip(), "module": rest[0], "used": rest[1],
                                   "files": set(rest[2:]), "hits": []})
            else:
                raise SystemExit(f"{path}:{number}: cannot read this line: {raw.strip()}")

    def is_backend(self, module, stem):
        return stem in self.backend.get(module, set())

    def allows(self, who, module, stem):
        return module in who or ("backend" in who and self.is_backend(module, stem))


def blank_comments_and_strings(text):
    """The text with comments blanked, and a second copy with string and character literals blanked
    too; line breaks stay where they were, so line numbers hold in both."""
    keep_strings, code = [], []
    i, n = 0, len(text)

    def put(chars, literal):
        blanked = "".join(c if c == "\n" else " " for c in chars)
        keep_strings.append(chars if literal else blanked)
        code.append(blanked)

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            put(text[i:end], False)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            put(text[i:end], False)
            i = end
        elif c == 'R' and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            keep_strings.append(text[i:end])
            code.append("R" + "".join(ch if ch == "\n" else " " for ch in text[i + 1:end]))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            keep_strings.append(text[i:end])
            code.append(c + " " * (end - i - 2) + c if end - i >= 2 else text[i:end])
            i = end
        else:
            keep_strings.append(c)
            code.append(c)
            i += 1
    return "".join(keep_strings), "".join(code)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include\s*([<"])([^>"]+)[>"]', re.M)
CONDITION = re.compile(r'^[ \t]*#[ \t]*(?:if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$', re.M)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def spell(who):
    return " and ".join("backend files" if w == "backend" else w + "/" for w in sorted(who))


def header_matches(pattern, header):
    if pattern == "Q":
        return header.startswith("Q")
    if pattern.endswith("/"):
        return header.startswith(pattern)
    return header == pattern


def check(root):
    table = Table(root / "src" / "layers.txt")
    modules = set(table.uses)
    names = re.compile(r"(?<![\w.])(?<!->)(?:\bnamespace\s+(%s)\b|\b(%s)\s*::(?!:))" %
                       ("|".join(sorted(modules)), "|".join(sorted(modules))))
    faults = []

    def crossing(module, used, relative, path_name, number, what):
        """A use of module `used` from a file of `module`; records a fault unless allowed or known."""
        if used == module or used in table.uses[module]:
            return
        for known in table.known:
            if known["module"] == module and known["used"] == used and path_name in known["files"]:
                known["hits"].append(f"{relative}:{number}: {what}")
                return
        allowed = " ".join(m + "/" for m in sorted(table.uses[module])) or "no other module"
        faults.append(f"{relative}:{number}: {what}, but {module}/ may not use {used}/; it uses {allowed} "
                      f"(src/layers.txt:{table.uses_line[module]})")

    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(root).as_posix()
        parts = path.relative_to(root / "src").parts
        module = parts[0]
        if len(parts) < 2 or module not in modules:
            if len(parts) >= 2:
                faults.append(f"{relative}:1: the folder {module}/ is no module of src/layers.txt")
            continue
        stem = path.name.split(".")[0]
        try:
            text = path.read_text(encoding="utf-8")
        except UnicodeDecodeError:
            text = path.read_text(encoding="latin-1")
        with_strings, code = blank_comments_and_strings(text)

        for match in INCLUDE.finditer(with_strings):
            number = line_of(with_strings, match.start())
            header = match.group(2).strip()
            first = header.split("/", 1)[0]
            if "/" in header and first in modules:
                used_stem = header.rsplit("/", 1)[1].split(".")[0]
                if first != module and table.is_backend(first, used_stem):
                    faults.append(f"{relative}:{number}: includes \"{header}\", a backend file of {first}/ "
                                  f"that only {first}/ itself includes")
                else:
                    crossing(module, first, relative, path.name, number, f"includes \"{header}\"")
                continue
            for who, patterns, rule in table.system:
                if any(header_matches(p, header) for p in patterns) and not table.allows(who, module, stem):
                    faults.append(f"{relative}:{number}: includes <{header}>, which only "
                                  f"{spell(who)} may include (src/layers.txt:{rule})")

        for match in CONDITION.finditer(code):
            number = line_of(code, match.start())
            words = set(re.findall(r"\w+", match.group(1)))
            for who, macros, rule in table.ifdef:
                found = sorted(words.intersection(macros))
                if found and not table.allows(who, module, stem):
                    faults.append(f"{relative}:{number}: compiles by system ({', '.join(found)}), which only "
                                  f"{spell(who)} may do (src/layers.txt:{rule})")

        seen = set()
        for match in names.finditer(code):
            used = match.group(1) or match.group(2)
            number = line_of(code, match.start())
            if (used, number) in seen:
                continue
            seen.add((used, number))
            crossing(module, used, relative, path.name, number, f"names {used}::")

    stale = []
    for known in table.known:
        if not known["hits"]:
            stale.append(f"src/layers.txt:{known['line']}: \"{known['text']}\" excuses nothing any more: "
                         "delete the line")
    for fault in faults + stale:
        print(fault)
    for known in table.known:
        for hit in known["hits"]:
            print(f"known: {hit} (excused by src/layers.txt:{known['line']} until that crossing is gone)")
    if faults or stale:
        print(f"{len(faults) + len(stale)} place(s) break the layers of src/layers.txt")
        return 1
    print("every include of src/ keeps to src/layers.txt")
    return 0


if __name__ == "__main__":
    default_root = pathlib.Path(__file__).resolve().parents[2]
    sys.exit(check(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default_root))
