#!/usr/bin/env python3
"""Checks the dynamic symbols of the shared library against the public headers.

Every exported symbol must belong to the public interface: a member of a class the headers
define in namespace kivo (not of a type it only names, such as its Impl), a function the
headers declare there, or the type information and virtual table of a public class. Every
public symbol the folder libraries define (their strong symbols) must be exported, and every
polymorphic public class must be marked KIVO_API so that its type information is shared.

Usage: exported_symbols.py LIBRARY HEADER_DIR ARCHIVE...
"""
import pathlib
import re
import subprocess
import sys

RUNTIME_PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ")
THUNK_PREFIXES = ("non-virtual thunk to ", "virtual thunk to ")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


class Interface:
    """What the public headers declare at the namespace level."""

    def __init__(self, header_dir):
        self.classes = {}  # name -> (marked KIVO_API, polymorphic)
        self.functions = set()
        self.opaque = set()  # nested types the headers only name
        self.bases = {}
        for header in sorted(pathlib.Path(header_dir).glob("*.h")):
            self._read(strip_comments(header.read_text()))
        # A class is polymorphic also through a polymorphic base.
        changed = True
        while changed:
            changed = False
            for name, (marked, polymorphic) in self.classes.items():
                inherited = any(self.classes.get(b, (False, False))[1] for b in self.bases[name])
                if inherited and not polymorphic:
                    self.classes[name] = (marked, True)
                    changed = True

    def _read(self, text):
        definition = re.compile(
            r"^(template\s*<[^\n]*>\s*\n)?(class|struct)\s+(KIVO_API\s+)?(\w+)\b([^;{]*)\{", re.M)
        for m in definition.finditer(text):
            if m.group(1):
                continue  # a template lives in the headers, not in the library
            body = text[m.end():self._body_end(text, m.end())]
            bases = re.findall(r"\w+", m.group(5))
            self.classes[m.group(4)] = (bool(m.group(3)), "virtual" in body)
            self.bases[m.group(4)] = bases
        for m in re.finditer(r"^[ \t]+(?:class|struct)\s+(\w+)\s*;", text, re.M):
            self.opaque.add(m.group(1))
        declaration = re.compile(
            r"^(KIVO_API[ \t]+)?([A-Za-z_][\w:<>]*(?:[ \t]*[*&])?)[ \t]+(\w+)[ \t]*\([^;{]*\)\s*;", re.M)
        for m in declaration.finditer(text):
            if m.group(2) not in ("inline", "constexpr", "static", "using", "typedef", "return"):
                self.functions.add(m.group(3))

    @staticmethod
    def _body_end(text, start):
        depth = 1
        for i in range(start, len(text)):
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            if depth == 0:
                return i
        return len(text)

    def is_public(self, name):
        """True when a demangled symbol name belongs to the public interface."""
        for prefix in RUNTIME_PREFIXES:
            if name.startswith(prefix):
                parts = name[len(prefix):].split("::")
                return len(parts) == 2 and parts[0] == "kivo" and parts[1] in self.classes
        for prefix in THUNK_PREFIXES:
            if name.startswith(prefix):
                name = name[len(prefix):]
        qualified = re.sub(r"\[abi:\w+\]", "", name.split("(", 1)[0])
        parts = qualified.split("::")
        if len(parts) < 2 or parts[0] != "kivo":
            return False
        if len(parts) == 2:
            return parts[1] in self.functions
        # A member of a public class; not one of a type nested in it that the headers only name.
        return parts[1] in self.classes and not (len(parts) > 3 and parts[2] in self.opaque)


def symbols(args, strong_only):
    out = subprocess.run(["nm", "--defined-only", "--demangle"] + args, check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split(" ", 2)
        if len(fields) != 3:
            continue  # an archive member's heading or a blank line
        kind = fields[1]
        if strong_only and kind not in "TDBR":
            continue
        names.add(fields[2])
    return names


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    library, header_dir, archives = sys.argv[1], sys.argv[2], sys.argv[3:]
    interface = Interface(header_dir)
    exported = symbols(["--dynamic", library], strong_only=False)
    problems = []
    if not interface.classes or not interface.functions:
        problems.append(f"no public classes or functions found in {header_dir}")
    for name in sorted(exported):
        if not interface.is_public(name):
            problems.append(f"exported but not public: {name}")
    for name in sorted(symbols(archives, strong_only=True)):
        if interface.is_public(name) and name not in exported:
            problems.append(f"public but not exported (KIVO_API missing?): {name}")
    for name, (marked, polymorphic) in sorted(interface.classes.items()):
        if polymorphic and not marked:
            problems.append(f"polymorphic public class kivo::{name} is not marked KIVO_API")
    for problem in problems:
        print(problem)
    if problems:
        print(f"exported symbols: {len(problems)} problem(s) in {library}")
        return 1
    print(f"exported symbols: {len(exported)} symbols of {library}, all public, none missing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
