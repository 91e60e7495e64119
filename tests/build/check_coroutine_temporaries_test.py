#!/usr/bin/env python3
"""The check against temporaries in co_await expressions, on small files:
each case is one function body and whether the check must fail on it."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check_coroutine_temporaries.py"

# Declarations every case can use: coroutines (they return an awaitable) and
# a plain function.
HEADER = """
#pragma once
struct Call { std::shared_ptr<int> vpn; std::shared_ptr<int> opener; };
boost::asio::awaitable<int> list(Call call);
boost::asio::awaitable<int> open(Call call, int id);
boost::asio::awaitable<int> sleep(std::chrono::seconds d);
template <class F> boost::asio::awaitable<int> spawn_blocking(F fn);
namespace ns { boost::asio::awaitable<int> fetch(const std::string& text); }
Call make_call();
int plain(Call call);
"""

# (name, body of a coroutine, fails)
CASES = [
    # The shapes that g++ 12 destroys twice, or that hand a temporary to a coroutine.
    ("braced temporary into a coroutine", "co_return co_await list(Call{std::move(vpn), opener});", True),
    ("braced temporary before another argument", "co_return co_await open(Call{vpn, opener}, 3);", True),
    ("bare braced list as an argument", "co_return co_await list({vpn, opener});", True),
    ("designated initialiser", "co_return co_await list(Call{.vpn = vpn});", True),
    ("braced temporary to a plain call in the same expression",
     "co_return plain(Call{vpn, opener}) + co_await list(std::move(call));", True),
    ("call result into a coroutine", "co_return co_await list(make_call());", True),
    ("qualified coroutine, call result", "auto r = co_await ns::fetch(std::string(\"x\"));", True),
    ("over several lines", "auto r = co_await open(\n    Call{\n      vpn, opener},\n    2);", True),
    ("lambda capturing by copy", "auto r = co_await spawn_blocking([p = vpn] { return *p; });", True),
    ("lambda capturing everything by copy", "auto r = co_await spawn_blocking([=] { return *vpn; });", True),
    ("in a condition", "if (co_await list(Call{vpn, opener})) co_return 1;", True),
    ("inside a coroutine lambda's body",
     "auto task = [vpn]() -> boost::asio::awaitable<int> { co_return co_await list(Call{vpn, {}}); };", True),
    # The sound forms.
    ("named and moved in", "Call call{std::move(vpn), opener};\nco_return co_await list(std::move(call));", False),
    ("named call result", "auto call = make_call();\nco_return co_await list(std::move(call));", False),
    ("lambda named first", "auto job = [p = vpn] { return *p; };\nauto r = co_await spawn_blocking(std::move(job));",
     False),
    ("lambda capturing by reference", "auto r = co_await spawn_blocking([&vpn] { return *vpn; });", False),
    ("lambda capturing nothing", "auto r = co_await spawn_blocking([] { return 1; });", False),
    ("a duration", "co_await sleep(std::chrono::seconds(5));", False),
    ("braced temporary outside any co_await", "plain(Call{vpn, opener});\nco_return co_await list(std::move(c));",
     False),
    ("structured binding of the result", "auto [a, b] = co_await pair_of(std::move(c));", False),
    ("block after the condition", "if (co_await list(std::move(c))) {\n  plain(Call{vpn, opener});\n}", False),
    ("a lambda body inside the expression is its own statement",
     "auto r = co_await spawn_blocking([&] { return plain(Call{vpn, {}}); });", False),
    ("a brace in a comment or a string", "// co_await list(Call{a, b});\nauto s = \"co_await list(Call{})\";", False),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = Path(root) / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), root, "src"], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckCoroutineTemporaries(unittest.TestCase):
    def test_each_case(self):
        for name, body, fails in CASES:
            with self.subTest(name):
                source = ('#include "calls.h"\n\nboost::asio::awaitable<int> body(std::shared_ptr<int> vpn, '
                          'std::shared_ptr<int> opener, Call c) {\n' + body + '\n}\n')
                code, out = run_check({"calls.h": HEADER, "body.cpp": source})
                self.assertEqual(code, 1 if fails else 0, out)
                if fails:
                    self.assertRegex(out, r"src/body\.cpp:\d+: ")

    def test_the_finding_names_the_file_and_line_of_the_temporary(self):
        source = "boost::asio::awaitable<int> f() {\n  int x = 1;\n  co_return co_await list(\n    Call{a, b});\n}\n"
        code, out = run_check({"calls.h": HEADER, "f.cpp": source})
        self.assertEqual(code, 1)
        self.assertIn("src/f.cpp:4: brace-initialised temporary Call in a co_await expression", out)


if __name__ == "__main__":
    unittest.main()
