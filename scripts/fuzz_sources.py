#!/usr/bin/env python3
"""Prints the sources the fuzz targets need, one per line, for the fuzz build.

A fuzz target reaches a parser through a few headers; linking whole module
libraries would compile nearly every file of src/ (the coroutine-heavy ones
included) for code no target calls. Starting from each fuzz/*_fuzz.cpp, this
follows `#include "<module>/<file>.h"` to the header and the .cpp files that
define it, then the includes of those, and prints every .cpp reached. An include that is not
under src/ is a generated file: it is printed as `generated <path>` so the
build can make it first.

usage: fuzz_sources.py <source root>
"""
import re
import sys
from pathlib import Path

QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def bodies_of(src: Path, header: Path):
    """The .cpp files that define what a header declares: its namesake, and
    for a platform interface (src/platform/<concern>/) the Linux layer of
    that concern beside it."""
    bodies = [header.with_suffix(".cpp")]
    parts = header.relative_to(src).parts
    if parts[0] == "platform" and len(parts) == 3:
        bodies += sorted((src / "platform" / parts[1] / "linux").glob("*.cpp"))
    return [b for b in bodies if b.is_file()]


def sources_for(root: Path, entry_points):
    src = root / "src"
    seen, sources, generated = set(), [], set()

    def visit(path: Path):
        if path in seen:
            return
        seen.add(path)
        for name in QUOTED_INCLUDE.findall(path.read_text(encoding="utf-8")):
            header = src / name
            if not header.is_file():
                generated.add(name)
                continue
            visit(header)
            for body in bodies_of(src, header):
                if body not in seen:
                    sources.append(body)
                    visit(body)

    for entry in entry_points:
        visit(entry)
    return sorted(sources), sorted(generated)


def main():
    root = Path(sys.argv[1])
    sources, generated = sources_for(root, sorted((root / "fuzz").glob("*_fuzz.cpp")))
    for path in sources:
        print(path.as_posix())
    for name in generated:
        print("generated", name)


if __name__ == "__main__":
    main()
