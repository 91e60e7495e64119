#!/usr/bin/env python3
"""The module dependency check.

Every folder under src/ is a module; its src/<module>/module.cmake declares
the modules it may use (`pallacor_module(<name> DEPS ...)`). This reads every
`#include "<module>/..."` of src/ and fails when a file includes a module its
own module does not declare, when a declaration names an unknown module, or
when the declared dependencies form a cycle. Exit status 0 when the layering
holds; each fault is printed as one line.

Usage: check_modules.py [SRC_DIR]
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/', re.M)
DECLARATION = re.compile(r'pallacor_module\(\s*([a-z_0-9]+)([^)]*)\)', re.S)
# Headers the build writes (embedded files, the version); not modules.
GENERATED = {"embedded", "version"}


def declared_modules(src: Path):
    modules = {}
    for module_dir in sorted(p for p in src.iterdir() if p.is_dir()):
        decl = module_dir / "module.cmake"
        if not decl.exists():
            continue
        text = re.sub(r"#.*", "", decl.read_text())
        m = DECLARATION.search(text)
        if not m or m.group(1) != module_dir.name:
            raise SystemExit(f"{decl}: no pallacor_module({module_dir.name} ...)")
        words = m.group(2).split()
        deps = []
        if "DEPS" in words:
            for w in words[words.index("DEPS") + 1:]:
                if w.isupper():
                    break
                deps.append(w)
        modules[module_dir.name] = deps
    return modules


def find_cycle(graph):
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    src = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "src")
    modules = declared_modules(src)
    faults = []
    for module_dir in sorted(p for p in src.iterdir() if p.is_dir()):
        if module_dir.name not in modules:
            faults.append(f"src/{module_dir.name}: module without module.cmake")
    for name, deps in modules.items():
        for dep in deps:
            if dep not in modules:
                faults.append(f"src/{name}/module.cmake: unknown module '{dep}'")
            if dep == name:
                faults.append(f"src/{name}/module.cmake: depends on itself")
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".hpp", ".cc") or not path.is_file():
            continue
        rel = path.relative_to(src)
        owner = rel.parts[0] if len(rel.parts) > 1 else None
        if owner is None:
            continue  # src/main.cpp: the executable, above every module
        allowed = set(modules.get(owner, [])) | {owner} | GENERATED
        for used in sorted(set(INCLUDE.findall(path.read_text(errors="replace")))):
            if used not in allowed:
                faults.append(f"src/{rel}: includes {used}/ but src/{owner}/module.cmake does not declare it")
    cycle = find_cycle(modules)
    if cycle:
        faults.append("dependency cycle: " + " -> ".join(cycle))
    for fault in faults:
        print(fault)
    if faults:
        print(f"module check: {len(faults)} fault(s)")
        return 1
    print(f"module check: {len(modules)} modules, no cycle, every include declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
