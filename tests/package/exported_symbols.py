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

ATTRIBUTES = r"(?:\[\[[^\]]*\]\][ \t]*)*"
RUNTIME_PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ")
THUNK_PREFIXES = ("non-virtual thunk to ", "virtual thunk to ")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


class Interface:
    """What the public headers declare at namespace level, by qualified name (kivo::Ftp)."""

    def __init__(self, header_dir):
        self.classes = {}  # qualified name -> [marked KIVO_API, polymorphic, base names]
        self.functions = set()
        self.opaque = set()  # nested types the headers only name (an Impl)
        for header in sorted(pathlib.Path(header_dir).rglob("*.h")):
            self._read(strip_comments(header.read_text()))
        # A class is polymorphic also through a polymorphic base.
        by_leaf = {name.rsplit("::", 1)[-1]: facts for name, facts in self.classes.items()}
        changed = True
        while changed:
            changed = False
            for facts in self.classes.values():
                bases = [by_leaf.get(b.rsplit("::", 1)[-1]) for b in facts[2]]
                if not facts[1] and any(b and b[1] for b in bases):
                    facts[1] = changed = True

    @staticmethod
    def _namespaces(text):
        """The namespace path in force at each namespace-level position, as (offset, path)."""
        opening = re.compile(r"\b(?:inline\s+)?namespace\s+([\w:]*)\s*\{")
        stack, depth, marks, i = [], 0, [(0, ())], 0
        while i < len(text):
            m = opening.match(text, i)
            if m:
                stack.append((depth, tuple(m.group(1).split("::")) if m.group(1) else ()))
                depth += 1
                marks.append((m.end(), tuple(p for _, path in stack for p in path)))
                i = m.end()
                continue
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
                if stack and stack[-1][0] == depth:
                    stack.pop()
                    marks.append((i + 1, tuple(p for _, path in stack for p in path)))
            i += 1
        return marks

    def _read(self, text):
        marks = self._namespaces(text)

        def scope(offset):
            return [path for start, path in marks if start <= offset][-1]

        definition = re.compile(
            r"^(template\s*<[^\n]*>\s*\n)?(class|struct)\s+" + ATTRIBUTES + r"(KIVO_API\s+)?" +
            ATTRIBUTES + r"(\w+)\b([^;{]*)\{", re.M)
        for m in definition.finditer(text):
            if m.group(1):
                continue  # a template lives in the headers, not in the library
            body = text[m.end():self._body_end(text, m.end())]
            name = "::".join(scope(m.start()) + (m.group(4),))
            bases = re.findall(r"[\w:]+", re.sub(r"\b(public|protected|private|virtual|final)\b",
                                                  "", m.group(5).lstrip(" \t\n:")))
            self.classes[name] = [bool(m.group(3)), "virtual" in body, bases]
        for m in re.finditer(r"^[ \t]+(?:class|struct)\s+(\w+)\s*;", text, re.M):
            self.opaque.add(m.group(1))
        declaration = re.compile(
            r"^" + ATTRIBUTES + r"(KIVO_API[ \t]+)?" + ATTRIBUTES +
            r"([A-Za-z_][\w:<>, \t]*?(?:[ \t]*[*&])?)[ \t]+(\w+)[ \t]*\([^;{]*\)\s*;", re.M)
        for m in declaration.finditer(text):
            if m.group(2).split()[0] not in ("inline", "constexpr", "static", "using", "typedef",
                                             "return", "friend"):
                self.functions.add("::".join(scope(m.start()) + (m.group(3),)))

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
                return name[len(prefix):] in self.classes
        for prefix in THUNK_PREFIXES:
            if name.startswith(prefix):
                name = name[len(prefix):]
        qualified = re.sub(r"\[abi:\w+\]", "", name.split("(", 1)[0])
        if qualified in self.functions:
            return True
        parts = qualified.split("::")
        for i in range(len(parts) - 1, 0, -1):
            if "::".join(parts[:i]) in self.classes:
                # A member of a public class; not one of a type nested in it that the headers
                # only name.
                return not (len(parts) > i + 1 and parts[i] in self.opaque)
        return False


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
    for name, (marked, polymorphic, _) in sorted(interface.classes.items()):
        if polymorphic and not marked:
            problems.append(f"polymorphic public class {name} is not marked KIVO_API")
    for problem in problems:
        print(problem)
    if problems:
        print(f"exported symbols: {len(problems)} problem(s) in {library}")
        return 1
    print(f"exported symbols: {len(exported)} symbols of {library}, all public, none missing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
