#!/usr/bin/env python3
"""The module check against small trees: a clean layering passes, an
undeclared include (a back-import) and a declared cycle fail."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check_modules.py"


def run_check(modules):
    """modules: {name: (deps, {file: text})}; returns (exit code, output)."""
    with tempfile.TemporaryDirectory() as root:
        src = Path(root) / "src"
        for name, (deps, files) in modules.items():
            folder = src / name
            folder.mkdir(parents=True)
            line = f"pallacor_module({name} DEPS {' '.join(deps)})" if deps else f"pallacor_module({name})"
            (folder / "module.cmake").write_text(line + "\n")
            for file, text in files.items():
                (folder / file).write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckModules(unittest.TestCase):
    def test_layers_that_include_only_what_they_declare_pass(self):
        code, out = run_check({
            "util": ([], {"a.h": "#pragma once\n"}),
            "lib": (["util"], {"log.cpp": '#include "util/a.h"\n#include "lib/log.h"\n#include "embedded/x.h"\n'}),
            "app": (["lib", "util"], {"main.cpp": '#include "lib/log.h"\n'}),
        })
        self.assertEqual(code, 0, out)

    def test_an_include_of_an_undeclared_module_fails_with_its_file(self):
        code, out = run_check({
            "lib": ([], {"log.cpp": '#include "app/startup.h"\n'}),
            "app": (["lib"], {"startup.h": '#include "lib/log.h"\n'}),
        })
        self.assertEqual(code, 1)
        self.assertIn("src/lib/log.cpp: includes app/", out)

    def test_a_cycle_of_declarations_fails_and_is_named(self):
        code, out = run_check({
            "auth": (["flow"], {}),
            "flow": (["revocation"], {}),
            "revocation": (["auth"], {}),
        })
        self.assertEqual(code, 1)
        self.assertIn("dependency cycle: auth -> flow -> revocation -> auth", out)

    def test_unknown_module_and_folder_without_declaration_fail(self):
        with tempfile.TemporaryDirectory() as root:
            src = Path(root) / "src"
            (src / "lib").mkdir(parents=True)
            (src / "lib" / "module.cmake").write_text("pallacor_module(lib DEPS nowhere)\n")
            (src / "loose").mkdir()
            done = subprocess.run([sys.executable, str(CHECK), str(src)], capture_output=True, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("unknown module 'nowhere'", done.stdout)
        self.assertIn("src/loose: module without module.cmake", done.stdout)


if __name__ == "__main__":
    unittest.main()
