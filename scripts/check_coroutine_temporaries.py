#!/usr/bin/env python3
"""The check against temporaries in co_await expressions.

g++ 12 destroys a brace-initialised temporary twice when it lives in a full
expression that holds a co_await: `co_await f(Call{std::move(a), b})`
releases the members of `Call` once for the temporary and once more when
the expression ends, so every call drops a reference of a shared object
until it is freed under its other owners. It happens whatever `f` is (a
coroutine, a plain function) and whether the temporary is taken by value
or bound to a reference. The sound form names the value first and moves it
in:

    web_apps::WebAppsCall call{std::move(vpn), env.opener};
    co_return co_await web_apps::web_apps_list(std::move(call));

This reads the C++ files of the given folders and fails on every full
expression holding a co_await that also holds
  - a brace-initialised temporary (`Type{...}`, `{...}` as an argument or
    operand), or
  - the result of a call passed straight into a coroutine of the repo
    (a function declared to return an awaitable): `co_await f(make_call())`.
    Those work with g++ 12 today, but the team's rule is the same for every
    temporary handed to a coroutine: name it, move it in.
Lambda bodies inside such an expression are statements of their own and are
checked as such. Exit status 0 when no file has the pattern; each finding is
printed as `path:line: ...`.

Usage: check_coroutine_temporaries.py ROOT [FOLDER...]   (folders under ROOT;
default src tests bench demo)
"""
import re
import sys
from pathlib import Path

SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
DEFAULT_FOLDERS = ("src", "tests", "bench", "demo")

TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)"|(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<pp>^[ \t]*\#(?:\\\n|[^\n])*)
  | (?P<number>\.?[0-9](?:[eEpP][+-]|[0-9a-zA-Z_.'])*)
  | (?P<ident>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<punct>::|->|\.\.\.|<<=|>>=|<=>|&&|\|\||==|!=|<=|>=|\+\+|--|[-+*/%&|^!=<>]=|.)
""", re.S | re.M | re.X)

# Keywords after which a brace opens a block, never a temporary.
BLOCK_AFTER = {"else", "do", "try", "const", "noexcept", "override", "final", "mutable", "volatile", "namespace"}
# A statement that starts with one of these declares a type or namespace:
# its first brace is the body.
TYPE_DECLARATION = {"struct", "class", "union", "enum", "namespace"}
# Calls whose result is no temporary of the argument's own (a reference, a
# cast, a size) and may be passed as they are.
NOT_A_TEMPORARY = {"move", "forward", "ref", "cref", "as_const", "static_cast", "reinterpret_cast", "const_cast",
                   "sizeof", "alignof", "decltype"}
KEYWORDS = {"return", "co_return", "co_yield", "co_await", "if", "while", "for", "switch", "case", "throw", "new",
            "delete", "sizeof", "operator", "template", "typename", "using", "auto", "const", "static", "constexpr",
            "else", "do", "try", "catch", "noexcept", "requires", "this"}
COROUTINE_DECLARATION = re.compile(r"\bawaitable\s*<")


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line


def tokens_of(text):
    out = []
    line = 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup if m.lastgroup != "delim" else "string"
        if m.group("string") is not None:
            kind = "string"
        value = m.group(0)
        if kind not in ("ws", "comment", "pp"):
            out.append(Token(kind, value, line))
        line += value.count("\n")
    return out


def coroutine_names(token_lists):
    """Names of functions declared to return an awaitable: `awaitable<...> [ns::]name(`."""
    names = set()
    for toks in token_lists:
        i = 0
        n = len(toks)
        while i < n:
            if toks[i].text == "awaitable" and i + 1 < n and toks[i + 1].text == "<":
                depth = 0
                j = i + 1
                while j < n:
                    if toks[j].text == "<":
                        depth += 1
                    elif toks[j].text == ">":
                        depth -= 1
                        if depth == 0:
                            break
                    elif toks[j].text == ">>":
                        depth -= 2
                        if depth <= 0:
                            break
                    elif toks[j].text in (";", "{", "}"):
                        break
                    j += 1
                k = j + 1
                last = None
                while k < n and (toks[k].kind == "ident" or toks[k].text == "::"):
                    if toks[k].kind == "ident":
                        last = toks[k].text
                    k += 1
                if last and k < n and toks[k].text == "(" and last not in KEYWORDS:
                    names.add(last)
                i = j
            i += 1
    return names


def classify_braces(toks):
    """For each '{' index: True when it opens a brace-initialised value, False for a block/body."""
    kinds = {}
    stack = []  # (index, is_init)
    statement_start = 0
    for i, t in enumerate(toks):
        if t.text == "{":
            prev = toks[i - 1] if i > 0 else None
            inside_init = bool(stack) and stack[-1][1]
            is_init = False
            if prev is None:
                is_init = False
            elif inside_init or prev.text in ("=", "(", ",", "return", "co_return", "co_yield", "?", "[", "<", "&&",
                                               "||", "+", "-", "*", "/", "<<", ">>", "==", "!="):
                is_init = prev.text != "{" or inside_init
            elif prev.kind == "ident" or prev.text in (">", ">>"):
                if prev.text in BLOCK_AFTER or prev.text in KEYWORDS:
                    is_init = False
                else:
                    head = [x.text for x in toks[statement_start:i]]
                    is_init = not (TYPE_DECLARATION & set(head[:head.index(prev.text) + 1] if prev.text in head
                                                          else head)) and not trailing_return(toks, i)
                    if "extern" in head:
                        is_init = False
            kinds[i] = is_init
            stack.append((i, is_init))
            if not is_init:
                statement_start = i + 1
        elif t.text == "}":
            if stack:
                _, was_init = stack.pop()
                if not was_init:
                    statement_start = i + 1
        elif t.text == ";" and not (stack and stack[-1][1]):
            statement_start = i + 1
    return kinds


def trailing_return(toks, i):
    """True when the brace at i follows `-> Type` (a lambda's or function's body)."""
    j = i - 1
    depth = 0
    while j >= 0:
        x = toks[j].text
        if x in (">", ">>"):
            depth += 1 if x == ">" else 2
        elif x == "<":
            depth -= 1
        elif depth > 0:
            pass
        elif x == "->":
            return True
        elif not (toks[j].kind == "ident" or x in ("::", "*", "&", "&&", ",")):
            return False
        j -= 1
    return False


def matching(toks, i, open_, close):
    depth = 0
    for j in range(i, len(toks)):
        if toks[j].text == open_:
            depth += 1
        elif toks[j].text == close:
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


def statements_with_co_await(toks, kinds):
    """(start, end) token ranges of the full expressions that hold a co_await (outside lambda bodies)."""
    ranges = []
    # Walk every block (file level included) and split it into statements at
    # ';' and block braces that belong to that level.
    def walk(lo, hi):
        start = lo
        i = lo
        while i < hi:
            x = toks[i].text
            if x == "(":
                i = matching(toks, i, "(", ")") + 1
                continue
            if x == "[":
                i = matching(toks, i, "[", "]") + 1
                continue
            if x == "{":
                close = matching(toks, i, "{", "}")
                if kinds.get(i):
                    i = close + 1
                    continue
                # A block: the tokens before it are a statement head (if (...), a declarator).
                consider(start, i)
                walk(i + 1, close)
                i = close + 1
                start = i
                continue
            if x == ";":
                consider(start, i)
                start = i + 1
            i += 1
        consider(start, hi)

    def consider(lo, hi):
        # Bodies of lambdas inside the statement are statements of their own.
        i = lo
        holds = False
        while i < hi:
            if toks[i].text == "{" and not kinds.get(i):
                close = matching(toks, i, "{", "}")
                walk(i + 1, close)
                i = close + 1
                continue
            if toks[i].text == "co_await":
                holds = True
            i += 1
        if holds:
            ranges.append((lo, hi))

    walk(0, len(toks))
    return ranges


def findings_in(toks, kinds, coroutines, lo, hi):
    found = []
    i = lo
    while i < hi:
        t = toks[i]
        if t.text == "{" and not kinds.get(i):
            i = matching(toks, i, "{", "}") + 1  # a lambda body: checked on its own
            continue
        if t.text == "{" and kinds.get(i):
            name = brace_owner(toks, i)
            found.append((t.line, f"brace-initialised temporary {name}in a co_await expression: "
                                  f"name it before the co_await and move it in"))
            i = matching(toks, i, "{", "}") + 1
            continue
        if t.text == "[" and lambda_introducer(toks, i):
            close = matching(toks, i, "[", "]")
            copied = copied_captures(toks, i + 1, close)
            if copied:
                found.append((t.line, f"lambda capturing {copied} by value in a co_await expression: "
                                      f"name the lambda before the co_await and move it in"))
            i = close + 1
            continue
        if t.kind == "ident" and t.text in coroutines and i + 1 < hi and toks[i + 1].text == "(":
            close = matching(toks, i + 1, "(", ")")
            for a_lo, a_hi in arguments(toks, i + 2, close):
                callee = call_result(toks, a_lo, a_hi)
                if callee:
                    found.append((toks[a_lo].line, f"the result of {callee}() passed straight into coroutine "
                                                   f"{t.text}() in a co_await expression: name it and move it in"))
        i += 1
    return found


def lambda_introducer(toks, i):
    """True when the '[' at i opens a lambda's capture list rather than a subscript or an attribute."""
    if i + 1 < len(toks) and toks[i + 1].text == "[":
        return False  # [[attribute]]
    if i == 0:
        return True
    prev = toks[i - 1]
    if prev.text in ("auto", "&", "&&"):
        return False  # a structured binding: auto [a, b] = ...
    if prev.kind in ("ident", "number", "string") and prev.text not in KEYWORDS:
        return False  # a subscript
    return prev.text not in (")", "]")


def copied_captures(toks, lo, hi):
    """The captures of toks[lo:hi] that copy a value (a default '=', a name, an init-capture, *this)."""
    copied = []
    for a_lo, a_hi in arguments(toks, lo, hi):
        first = toks[a_lo].text
        if first == "&" or first == "this":
            continue
        copied.append("".join(x.text for x in toks[a_lo:a_hi]).split("=")[0] or "=")
    return ", ".join(copied)


def brace_owner(toks, i):
    prev = toks[i - 1]
    if prev.kind == "ident" or prev.text == ">":
        j = i - 1
        depth = 0
        while j > 0:
            x = toks[j].text
            if x == ">":
                depth += 1
            elif x == "<":
                depth -= 1
            elif depth == 0 and not (toks[j].kind == "ident" or x == "::"):
                break
            j -= 1
        return "".join(x.text for x in toks[j + 1:i]) + " "
    return ""


def arguments(toks, lo, hi):
    depth = 0
    start = lo
    for j in range(lo, hi):
        x = toks[j].text
        if x in ("(", "[", "{"):
            depth += 1
        elif x in (")", "]", "}"):
            depth -= 1
        elif x == "," and depth == 0:
            yield start, j
            start = j + 1
    if start < hi:
        yield start, hi


def call_result(toks, lo, hi):
    """The callee's name when the argument toks[lo:hi] is a call `[ns::]f[<...>](...)` of its own."""
    if hi - lo < 3 or toks[hi - 1].text != ")":
        return None
    j = lo
    name = None
    while j < hi and (toks[j].kind == "ident" or toks[j].text == "::"):
        if toks[j].kind == "ident":
            name = toks[j].text
        j += 1
    if name is None:
        return None
    if j < hi and toks[j].text == "<":
        j = skip_template(toks, j, hi)
    if j >= hi or toks[j].text != "(" or matching(toks, j, "(", ")") != hi - 1:
        return None
    callee = "".join(x.text for x in toks[lo:j])
    if name in NOT_A_TEMPORARY or name in KEYWORDS or callee.startswith("std::chrono::"):
        return None  # durations and time points have trivial destructors
    return callee


def skip_template(toks, j, hi):
    depth = 0
    while j < hi:
        x = toks[j].text
        if x == "<":
            depth += 1
        elif x == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif x == ">>":
            depth -= 2
            if depth <= 0:
                return j + 1
        j += 1
    return hi


def check(root, folders):
    files = []
    for folder in folders:
        base = root / folder
        if base.is_dir():
            files += sorted(p for p in base.rglob("*") if p.suffix in SUFFIXES and p.is_file())
    parsed = {p: tokens_of(p.read_text(errors="replace")) for p in files}
    coroutines = coroutine_names(parsed.values())
    faults = []
    for path, toks in parsed.items():
        if not any(t.text == "co_await" for t in toks):
            continue
        kinds = classify_braces(toks)
        for lo, hi in statements_with_co_await(toks, kinds):
            for line, what in findings_in(toks, kinds, coroutines, lo, hi):
                faults.append(f"{path.relative_to(root)}:{line}: {what}")
    return sorted(set(faults), key=lambda f: (f.split(":")[0], int(f.split(":")[1]))), len(files)


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    folders = sys.argv[2:] or DEFAULT_FOLDERS
    faults, count = check(root, folders)
    for fault in faults:
        print(fault)
    if faults:
        print(f"coroutine temporaries check: {len(faults)} fault(s)")
        return 1
    print(f"coroutine temporaries check: {count} files, no temporary in a co_await expression")
    return 0


if __name__ == "__main__":
    sys.exit(main())
