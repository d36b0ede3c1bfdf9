# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0
"""The mechanical faults of src/, generated rather than stored.

    mutants.py generate OUT [--since REV] [--slice K/N] [--root DIR]
    mutants.py equivalent PATCH...
    mutants.py list [--since REV]
    mutants.py check-equivalent
    mutants.py recorded

`generate` writes one patch a mutant into OUT, a `git diff` from the tree's
root, for every site of src/ that libclang finds (of the lines changed since
REV, as git blame follows lines moved between files, or all of them): relational, arithmetic, constant, logical, negation,
statement deletion, return value and open flag mutants. Each patch's comment
lines say what it changes (`# Mutant: OPERATOR`) and the mutant's text: its
file, the last line of code before it (`# After:`, which tells two sites of
the same text apart) and the lines it changes as they read before and after,
which is what tests/faults/equivalent matches, not a line number. `--slice K/N` keeps the
mutants whose text hashes to K modulo N, so that a mutant keeps its slice
whatever is added around it. `equivalent` prints each patch that
tests/faults/equivalent lists; `check-equivalent` fails on an entry there that
no mutant of today's src/ matches, or that gives no reason. `recorded` fails on
a fault of the record (tests/faults/*.patch) that plants exactly what a
generated mutant plants: that one is generated, not stored.

Sites come from libclang's tree of each file as the host's compiler sees it
(Debian's python3-clang): only code this build compiles is mutated. A branch
under #if that the host does not take has no cursors, and a function of the
file's own (internal linkage) that nothing in this build calls is left out and
counted: the POSIX strerror_r's overload of the error text, which glibc and
bionic never select, and musl's build compiles but no suite runs.
"""

import argparse
import difflib
import hashlib
import os
import re
import subprocess
import sys

try:
    import clang.cindex as ci
except ImportError:
    # Debian's bindings live with Debian's python3; a python3 of its own
    # earlier in PATH does not see them.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import clang.cindex as ci
    except ImportError:
        sys.exit("mutants.py: libclang's Python bindings are missing (Debian's python3-clang-14)")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EQUIVALENT = os.path.join(HERE, "equivalent")


def find_libclang():
    if ci.Config.loaded:
        return
    for lib in ("/usr/lib/llvm-14/lib/libclang.so.1", "/usr/lib/x86_64-linux-gnu/libclang-14.so.1"):
        if os.path.exists(lib):
            ci.Config.set_library_file(lib)
            return


RELATIONAL = {"<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"], "==": ["!="], "!=": ["=="]}
ARITHMETIC = {"+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["*"], "<<": [">>"], ">>": ["<<"],
              "+=": ["-="], "-=": ["+="], "*=": ["/="], "/=": ["*="]}
LOGICAL = {"&&": ["||"], "||": ["&&"]}
INCREMENT = {"++": ["--"], "--": ["++"]}
# The open flags: each access mode to the others, O_CLOEXEC dropped.
ACCESS = {"O_RDONLY": ["O_RDWR", "O_WRONLY"], "O_RDWR": ["O_RDONLY", "O_WRONLY"],
          "O_WRONLY": ["O_RDONLY", "O_RDWR"]}
STATEMENTS = {"CALL_EXPR", "BINARY_OPERATOR", "COMPOUND_ASSIGNMENT_OPERATOR", "UNARY_OPERATOR", "IF_STMT",
              "UNEXPOSED_EXPR", "CXX_UNARY_EXPR"}


class Mutant:
    def __init__(self, path, start, end, text, operator):
        self.path, self.start, self.end, self.text, self.operator = path, start, end, text, operator


def compile_args():
    return ["-xc++", "-std=c++17", "-I" + os.path.join(ROOT, "include"), "-I" + os.path.join(ROOT, "src"),
            "-I" + os.path.join(ROOT, "hostlog", "include")]


def tokens(cursor):
    return list(cursor.get_tokens())


def in_file(cursor, path):
    loc = cursor.extent.start
    return loc.file is not None and os.path.realpath(loc.file.name) == path


def sites(path, source):
    """The mutants of the file at path (its text: source)."""
    find_libclang()
    index = ci.Index.create()
    tu = index.parse(path, args=compile_args())
    errors = [d for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    if errors:
        sys.exit("mutants.py: libclang cannot parse %s: %s" % (path, errors[0].spelling))
    raw = source.encode()
    found = []
    unreached = []

    def text(a, b):
        return raw[a:b].decode()

    def add(start, end, new, operator):
        found.append(Mutant(path, start, end, new, operator))

    # The functions of the file's own that this build calls, by their
    # definition's place: an internal one that nothing references is code
    # another C library selects.
    referenced = set()
    for c in tu.cursor.walk_preorder():
        if c.kind in (ci.CursorKind.DECL_REF_EXPR, ci.CursorKind.CALL_EXPR) and c.referenced is not None:
            d = c.referenced
            if d.location.file is not None:
                referenced.add((os.path.realpath(d.location.file.name), d.location.line, d.location.column))

    def unused(fn):
        if fn.linkage != ci.LinkageKind.INTERNAL:
            return False
        key = (path, fn.location.line, fn.location.column)
        return key not in referenced

    def walk(cursor, parent, function):
        for c in cursor.get_children():
            if not in_file(c, path):
                continue
            fn = function
            if c.kind in (ci.CursorKind.FUNCTION_DECL, ci.CursorKind.CXX_METHOD) and c.is_definition():
                if unused(c):
                    unreached.append("%s:%d %s" % (os.path.relpath(path, ROOT), c.location.line, c.displayname))
                    continue
                fn = c
            visit(c, cursor, fn)
            walk(c, c, fn)

    def operator_between(c, table):
        kids = list(c.get_children())
        if len(kids) != 2:
            return None
        lhs_end, rhs_start = kids[0].extent.end.offset, kids[1].extent.start.offset
        if not lhs_end < rhs_start or not in_file(kids[0], path):
            return None
        for t in tokens(c):
            o = t.extent.start.offset
            if lhs_end <= o < rhs_start and t.spelling in table:
                if text(o, t.extent.end.offset) == t.spelling:
                    return t
                return None
        return None

    def visit(c, parent, function):
        k = c.kind
        if k in (ci.CursorKind.BINARY_OPERATOR, ci.CursorKind.COMPOUND_ASSIGNMENT_OPERATOR):
            for table, name in ((RELATIONAL, "relational"), (ARITHMETIC, "arithmetic"), (LOGICAL, "logical")):
                t = operator_between(c, table)
                if t is not None:
                    for new in table[t.spelling]:
                        add(t.extent.start.offset, t.extent.end.offset, new, name)
        elif k == ci.CursorKind.UNARY_OPERATOR:
            ts = tokens(c)
            if ts and ts[0].spelling == "!" and text(ts[0].extent.start.offset, ts[0].extent.end.offset) == "!":
                add(ts[0].extent.start.offset, ts[0].extent.end.offset, "", "negation")
            for t in (ts[:1] + ts[-1:]) if ts else []:
                if t.spelling in INCREMENT and text(t.extent.start.offset, t.extent.end.offset) == t.spelling:
                    for new in INCREMENT[t.spelling]:
                        add(t.extent.start.offset, t.extent.end.offset, new, "arithmetic")
                    break
        elif k == ci.CursorKind.INTEGER_LITERAL:
            a, b = c.extent.start.offset, c.extent.end.offset
            literal = text(a, b)
            m = re.fullmatch(r"(0|[1-9][0-9]*)([uUlL]*)", literal)
            if m:
                value = int(m.group(1))
                for new in ([value + 1] if value == 0 else [value - 1, value + 1]):
                    add(a, b, str(new) + m.group(2), "constant")
        elif k == ci.CursorKind.CXX_BOOL_LITERAL_EXPR:
            a, b = c.extent.start.offset, c.extent.end.offset
            literal = text(a, b)
            if literal in ("true", "false"):
                add(a, b, "false" if literal == "true" else "true", "constant")
        elif k == ci.CursorKind.IF_STMT:
            kids = list(c.get_children())
            if kids and in_file(kids[0], path):
                a, b = kids[0].extent.start.offset, kids[0].extent.end.offset
                if a < b:
                    add(a, b, "!(" + text(a, b) + ")", "negation")
        elif k == ci.CursorKind.RETURN_STMT:
            return_value(c, function)
        if k == ci.CursorKind.CALL_EXPR and c.spelling in ("open", "openat"):
            open_flags(c)
        if parent is not None and parent.kind == ci.CursorKind.COMPOUND_STMT and k.name in STATEMENTS:
            # A block of the file's own, not one a macro's expansion brings.
            a, b = parent.extent.start.offset, parent.extent.end.offset
            if text(a, a + 1) == "{" and a < c.extent.start.offset and c.extent.end.offset < b:
                delete_statement(c)

    def open_flags(c):
        ts = tokens(c)
        for i, t in enumerate(ts):
            a, b = t.extent.start.offset, t.extent.end.offset
            if text(a, b) != t.spelling:
                continue
            if t.spelling in ACCESS:
                for new in ACCESS[t.spelling]:
                    add(a, b, new, "flag")
            elif t.spelling.startswith("O_") and i > 0 and ts[i - 1].spelling == "|":
                add(ts[i - 1].extent.start.offset, b, "", "flag")

    def return_value(c, function):
        kids = list(c.get_children())
        if not kids or function is None:
            return
        a, b = kids[0].extent.start.offset, kids[0].extent.end.offset
        value = text(a, b)
        if not in_file(kids[0], path) or a >= b:
            return
        result = function.result_type.get_canonical()
        if result.kind == ci.TypeKind.POINTER:
            if value != "nullptr":
                add(a, b, "nullptr", "return value")
        elif result.kind == ci.TypeKind.BOOL:
            if value in ("true", "false"):
                return  # the constant's mutant
            add(a, b, "!(" + value + ")", "return value")
        elif result.kind in (ci.TypeKind.INT, ci.TypeKind.UINT, ci.TypeKind.LONG, ci.TypeKind.ULONG,
                             ci.TypeKind.LONGLONG, ci.TypeKind.ULONGLONG):
            add(a, b, "1" if value == "0" else "0", "return value")

    def delete_statement(c):
        a, b = c.extent.start.offset, c.extent.end.offset
        if a >= b:
            return
        if c.kind != ci.CursorKind.IF_STMT:
            # An expression statement: up to its semicolon.
            m = re.match(rb"\s*;", raw[b:])
            if not m:
                return
            b += m.end()
        # A statement alone on its lines goes with its lines.
        first = raw.rfind(b"\n", 0, a) + 1
        last = raw.find(b"\n", b)
        if not raw[first:a].strip() and last >= 0 and not raw[b:last].strip():
            a, b = first, last + 1
        add(a, b, "", "statement deletion")

    walk(tu.cursor, None, None)
    return found, unreached


def changed_lines(since):
    """The lines of src/ changed since the commit since: {path: set of lines}.

    By git blame, following lines moved or copied between files (-C -C -M): a
    function moved to another file is not changed, and a file split in two
    changes only the lines the split wrote anew. A line of the work tree that
    no commit holds yet is changed."""
    lines = {}
    for path in source_files():
        rel = os.path.relpath(path, ROOT)
        blame = subprocess.run(["git", "-C", ROOT, "blame", "--porcelain", "-C", "-C", "-M", since + "..", "--", rel],
                               capture_output=True, text=True)
        if blame.returncode != 0:
            # A file git does not track yet: every line of it is new.
            with open(path, encoding="utf-8") as f:
                lines[path] = set(range(1, f.read().count("\n") + 2))
            continue
        boundary, changed, commit = set(), set(), None
        pending = []
        for line in blame.stdout.splitlines():
            m = re.match(r"([0-9a-f]{40}) \d+ (\d+)", line)
            if m:
                commit = m.group(1)
                pending.append((commit, int(m.group(2))))
            elif line == "boundary" and commit:
                boundary.add(commit)
        changed = {n for c, n in pending if c not in boundary}
        if changed:
            lines[path] = changed
    return lines


def collapse(s):
    return " ".join(s.split())


def site_text(source, mutated, a, b_old, b_new):
    """The lines the mutant changes, as they read before and after, blanks collapsed."""
    first = source.rfind("\n", 0, a) + 1
    if b_new == a and b_old > a and source[b_old - 1] == "\n" and a == first:
        # Whole lines deleted.
        return collapse(source[first:b_old - 1]), ""
    old_end = source.find("\n", b_old)
    old_end = len(source) if old_end < 0 else old_end
    new_end = mutated.find("\n", b_new)
    new_end = len(mutated) if new_end < 0 else new_end
    return collapse(source[first:old_end]), collapse(mutated[first:new_end])


def line_before(source, a):
    """The last line with code before the line of offset a, blanks collapsed: what tells
    two sites of the same text apart."""
    end = source.rfind("\n", 0, a)
    while end > 0:
        start = source.rfind("\n", 0, end) + 1
        line = collapse(source[start:end])
        if line and not line.startswith("//"):
            return line
        end = start - 1
    return ""


def source_files():
    src = os.path.join(ROOT, "src")
    return sorted(os.path.join(src, f) for f in os.listdir(src) if f.endswith((".cpp", ".h")))


def mutants(since=None):
    """Every mutant of src/ (of the lines changed since `since`), each once, and the unreached functions."""
    wanted = changed_lines(since) if since else None
    result, seen, unreached = [], set(), []
    for path in source_files():
        if wanted is not None and path not in wanted:
            continue
        with open(path, encoding="utf-8") as f:
            source = f.read()
        raw = source.encode()
        found, dead = sites(path, source)
        unreached += dead
        for m in found:
            mutated_raw = raw[:m.start] + m.text.encode() + raw[m.end:]
            if mutated_raw == raw or mutated_raw in seen:
                continue
            a = len(raw[:m.start].decode())
            b_old = len(raw[:m.end].decode())
            mutated = mutated_raw.decode()
            b_new = a + len(m.text)
            line_first = source.count("\n", 0, a) + 1
            line_last = source.count("\n", 0, b_old) + 1
            if wanted is not None and not wanted[path].intersection(range(line_first, line_last + 1)):
                continue
            seen.add(mutated_raw)
            m.source, m.mutated = source, mutated
            m.line = line_first
            m.before, m.after = site_text(source, mutated, a, b_old, b_new)
            m.at = line_before(source, a)
            m.rel = os.path.relpath(path, ROOT)
            m.key = "%s\n%s\n%s\n%s" % (m.rel, m.at, m.before, m.after)
            result.append(m)
    return result, unreached


def patch_of(m):
    diff = difflib.unified_diff(m.source.splitlines(True), m.mutated.splitlines(True),
                                "a/" + m.rel, "b/" + m.rel, n=3)
    body = "".join(diff)
    if not body.endswith("\n"):
        body += "\n\\ No newline at end of file\n"
    return ("# Mutant: %s\n# In: %s\n# After: %s\n# -: %s\n# +: %s\ndiff --git a/%s b/%s\n%s"
            % (m.operator, m.rel, m.at, m.before, m.after, m.rel, m.rel, body))


def read_equivalent():
    """tests/faults/equivalent: {(line before, before, after): (reason, line)}, and its problems."""
    entries, current, problems = {}, {}, []
    if not os.path.exists(EQUIVALENT):
        return entries, problems

    def close(lineno):
        if not current:
            return
        if not all(k in current for k in ("after", "-", "+")):
            problems.append("tests/faults/equivalent:%d: an entry needs after:, - and + lines" % lineno)
        elif not current.get("because", "").strip():
            problems.append("tests/faults/equivalent:%d: %s: the entry gives no reason (because:)"
                            % (lineno, current["-"]))
        else:
            key = (collapse(current["after"]), collapse(current["-"]), collapse(current["+"]))
            entries[key] = (current["because"], lineno)
        current.clear()

    with open(EQUIVALENT, encoding="utf-8") as f:
        lineno = 0
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#"):
                continue
            if not line.strip():
                close(lineno)
                continue
            m = re.match(r"(after|-|\+|because):(?: (.*))?$", line)
            if m:
                current[m.group(1)] = m.group(2) or ""
            elif "because" in current:
                current["because"] += " " + line.strip()
            else:
                problems.append("tests/faults/equivalent:%d: not an entry's line: %s" % (lineno, line))
        close(lineno + 1)
    return entries, problems


def header_of(patch):
    fields = {}
    with open(patch, encoding="utf-8") as f:
        for line in f:
            if line.startswith("diff --git "):
                break
            m = re.match(r"# (In|After|-|\+): ?(.*)$", line.rstrip("\n"))
            if m:
                fields[m.group(1)] = m.group(2)
    return fields.get("After"), fields.get("-"), fields.get("+")


def recorded_duplicates():
    """The recorded faults of tests/faults/ that a generated mutant plants exactly: [(patch, mutant)]."""
    import shutil
    import tempfile
    by_result = {}
    for m in mutants()[0]:
        by_result[(m.rel, m.mutated)] = m
        by_result[(m.rel, re.sub(r"\s+", " ", m.mutated))] = m
    found = []
    scratch = tempfile.mkdtemp()
    try:
        for name in sorted(os.listdir(HERE)):
            if not name.endswith(".patch"):
                continue
            patch = os.path.join(HERE, name)
            with open(patch, encoding="utf-8") as f:
                files = re.findall(r"^diff --git a/(\S+) b/", f.read(), re.M)
            if len(files) != 1 or not files[0].startswith("src/"):
                continue
            tree = os.path.join(scratch, "tree")
            shutil.rmtree(tree, ignore_errors=True)
            os.makedirs(os.path.join(tree, "src"))
            if not os.path.exists(os.path.join(ROOT, files[0])):
                continue
            shutil.copy(os.path.join(ROOT, files[0]), os.path.join(tree, files[0]))
            env = dict(os.environ, GIT_CEILING_DIRECTORIES=scratch)
            # As it stands, else with one line of context, else word by word, as
            # the runner plants it.
            tries = [["git", "apply", patch], ["git", "apply", "-C1", patch],
                     ["wiggle", "--merge", "--replace", "--strip=1", patch]]
            if all(subprocess.run(t, cwd=tree, env=env, capture_output=True).returncode != 0 for t in tries):
                continue
            with open(os.path.join(tree, files[0]), encoding="utf-8") as f:
                result = f.read()
            m = by_result.get((files[0], result)) or by_result.get((files[0], re.sub(r"\s+", " ", result)))
            if m is not None:
                found.append((name, m))
    finally:
        shutil.rmtree(scratch)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("out")
    g.add_argument("--since")
    g.add_argument("--slice")
    ls = sub.add_parser("list")
    ls.add_argument("--since")
    e = sub.add_parser("equivalent")
    e.add_argument("patches", nargs="+")
    sub.add_parser("check-equivalent")
    sub.add_parser("recorded")
    args = parser.parse_args()

    if args.command in ("generate", "list"):
        found, unreached = mutants(args.since)
        total = len(found)
        if args.command == "generate" and args.slice:
            m = re.fullmatch(r"(\d+)/([1-9]\d*)", args.slice)
            if not m or int(m.group(1)) >= int(m.group(2)):
                sys.exit("--slice takes K/N with 0 <= K < N: " + args.slice)
            k, n = int(m.group(1)), int(m.group(2))
            found = [x for x in found if int(hashlib.md5(x.key.encode()).hexdigest(), 16) % n == k]
        for name in unreached:
            print("unreached in this build, not mutated: %s" % name, file=sys.stderr)
        if args.command == "list":
            for x in found:
                print("%s:%d %s, after %s: %s  =>  %s" % (x.rel, x.line, x.operator, x.at, x.before, x.after))
            return 0
        os.makedirs(args.out, exist_ok=True)
        for i, x in enumerate(found):
            stem = os.path.splitext(os.path.basename(x.rel))[0].replace("_", "-")
            slug = "mutant-%s-%d-%s-%03d" % (stem, x.line, x.operator.replace(" ", "-"), i)
            with open(os.path.join(args.out, slug + ".patch"), "w", encoding="utf-8") as f:
                f.write(patch_of(x))
        scope = "the lines of src/ changed since %s" % args.since if args.since else "all of src/"
        print("%d mutants of %s%s" % (len(found), scope,
                                      ", slice %s of %d" % (args.slice, total) if args.slice else ""),
              file=sys.stderr)
        return 0

    if args.command == "recorded":
        found = recorded_duplicates()
        for name, m in found:
            print("tests/faults/%s is the %s mutant of %s: %s => %s" % (name, m.operator, m.rel, m.before, m.after))
        print("%d recorded faults are generated mutants: the generated run plants them" % len(found))
        return 1 if found else 0

    entries, problems = read_equivalent()
    if args.command == "equivalent":
        for patch in args.patches:
            key = header_of(patch)
            if key in entries:
                print("%s\t%s" % (patch, entries[key][0]))
        return 0

    # check-equivalent
    known = {}
    for x in mutants()[0]:
        known.setdefault((x.at, x.before, x.after), []).append(x)
    for key, (reason, lineno) in sorted(entries.items(), key=lambda kv: kv[1][1]):
        if key not in known:
            problems.append("tests/faults/equivalent:%d: no mutant of today's src/ is this one: after %s: %s => %s"
                            % ((lineno,) + key))
        elif len(known[key]) > 1:
            problems.append("tests/faults/equivalent:%d: %d mutants read so (%s): the entry cannot tell which"
                            % (lineno, len(known[key]), ", ".join("%s:%d" % (x.rel, x.line) for x in known[key])))
    for p in problems:
        print(p)
    print("%d equivalent mutants listed, %d problems" % (len(entries), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
