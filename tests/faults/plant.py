#!/usr/bin/env python3
# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0
"""Plants a recorded fault by its content, in whatever file holds it now.

A fault of tests/faults/ is a git diff made against the tree of its day. Its
hunks are not placed by their file and line numbers but by what they say:
the removed lines and the context around them are looked up in the library's
files (src/, include/, hostlog/ and the build files), comments and blanks
aside and each line compared token by token, so that a split or a merge of
files, a function moved, a reorder, an include cleaned up or a comment
edited anywhere leaves every fault planting. Where the repository still
holds the blob a patch names (its "index" line), the token changes from that
blob to today's files are the renames the lines may have gone through (a
local, a parameter, a function, a number given a name): a line matches
today's line when they differ in those alone, and the planted lines take
today's names where the fault left the old text alone.

What is planted is always the recorded change: today's lines that match the
removed ones are replaced by the added ones, renames followed. Context that
no longer stands beside the change (a function moved past it) may be left
out, one line at a time from the edges, but only while what is left is found
at one place alone and what is left out still stands elsewhere. The includes
and using-declarations of the file a fault was recorded in go where its code
goes, if that file lacks them. Nothing is merged word by word.

    plant.py apply --tree DIR [--planted FILE] PATCH
        plants PATCH in the tree DIR, prints how ("applied": its lines as
        recorded at one place; "followed": renames followed or context left
        out), and writes the files it changed, one a line, to FILE; exits 1,
        with the reason on stderr and the tree as it was, when it does not
        plant. The entry point for anything that plants a patch.
    plant.py check --root ROOT --tree DIR [--jobs N] [--refresh] PATCH...
        plants each patch in a copy of DIR, compiles the files it planted
        with the build's flags (to an object thrown away, warnings as errors
        as the build has them), and checks that no two plant
        the same change; --refresh writes anew, comment lines kept, each
        patch that git apply no longer plants as it stands and that plants
        and compiles here.
"""

import argparse
import difflib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

# The library's files, where a fault may be planted.
LIBRARY_DIRS = ("src/", "include/", "hostlog/")
BUILD_FILES = ("CMakeLists.txt", "Android.bp")
# Without a compile database: the fixed flags of a host build. -O2, since
# some of GCC's warnings (a bound that cuts a copy short) come from its
# optimiser alone.
FIXED_FLAGS = ["-std=c++17", "-O2", "-Iinclude", "-Isrc", "-Ihostlog/include", "-Wall", "-Wextra", "-Werror"]

TOKEN = re.compile(
    r'"(?:\\.|[^"\\])*"|' r"'(?:\\.|[^'\\])*'|"
    r"[A-Za-z_][A-Za-z0-9_]*|"
    r"\.?[0-9](?:[eEpP][-+]|[A-Za-z0-9_.'])*|"
    r"::|->|\+\+|--|<<=|>>=|<<|>>|<=|>=|==|!=|&&|\|\||[-+*/%&|^!=<>]=|"
    r"\S"
)
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
ARITHMETIC = {"/", "*", "%", "+", "-", "<<", ">>", "&", "|", "^"}


def comment_style(path):
    """How comments are written in the file at path: "c", "hash" or None."""
    name = os.path.basename(path)
    if name.endswith((".cpp", ".h", ".cc", ".c", ".bp")):
        return "c"
    if name == "CMakeLists.txt" or name.endswith((".cmake", ".map", ".cfg")):
        return "hash"
    return None


def code_parts(lines, style, in_comment=False):
    """Each line's code, its comments taken out (a C comment may run over
    several lines; in_comment says that the first line starts inside one)."""
    out = []
    for line in lines:
        if style is None:
            out.append(line)
            continue
        code = []
        i = 0
        n = len(line)
        while i < n:
            if in_comment:
                end = line.find("*/", i)
                if end < 0:
                    i = n
                else:
                    in_comment = False
                    i = end + 2
                continue
            c = line[i]
            if c in "\"'":
                m = re.compile(r"%s(?:\\.|[^%s\\])*%s" % (c, c, c)).match(line, i)
                if m:
                    code.append(m.group())
                    i = m.end()
                    continue
            if style == "c" and line.startswith("//", i):
                break
            if style == "c" and line.startswith("/*", i):
                in_comment = True
                i += 2
                code.append(" ")
                continue
            if style == "hash" and c == "#":
                break
            code.append(c)
            i += 1
        out.append("".join(code))
    return out


def tokens(text):
    return TOKEN.findall(text)


class Line:
    """A line of a file or a hunk: its text, its code as tokens, and its text
    with blanks collapsed (what a comment or a blank line is compared by)."""

    __slots__ = ("raw", "toks", "key", "text")

    def __init__(self, raw, code):
        self.raw = raw
        self.toks = tokens(code)
        self.key = " ".join(self.toks)
        self.text = " ".join(raw.split())

    @property
    def hard(self):
        return bool(self.toks)


def read_lines(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


class SourceFile:
    def __init__(self, path, text):
        self.path = path
        self.raw = read_lines(text)
        self.trailing_newline = text.endswith("\n")
        style = comment_style(path)
        self.lines = [Line(r, c) for r, c in zip(self.raw, code_parts(self.raw, style))]
        self.by_key = {}
        for i, line in enumerate(self.lines):
            if line.hard:
                self.by_key.setdefault(line.key, []).append(i)

    def text_of(self, raw):
        return "\n".join(raw) + ("\n" if self.trailing_newline or raw else "")


# A patch: its files, each with the blob it names and its hunks.
class Hunk:
    def __init__(self, path, old_start, lines):
        self.path = path
        self.old_start = old_start
        self.lines = lines  # (tag, text), tag one of " ", "-", "+"


def parse_patch(text):
    files = []
    hunks = []
    path = None
    blob = None
    current = None
    old_start = 0
    for line in text.split("\n"):
        m = re.match(r"diff --git a/(\S+) b/", line)
        if m:
            path = m.group(1)
            blob = None
            current = None
            files.append([path, None])
            continue
        m = re.match(r"index ([0-9a-f]+)\.\.", line)
        if m and path and current is None:
            files[-1][1] = m.group(1)
            continue
        m = re.match(r"@@ -(\d+)(?:,\d+)? \+\d+(?:,\d+)? @@", line)
        if m and path:
            old_start = int(m.group(1))
            current = Hunk(path, old_start, [])
            hunks.append(current)
            continue
        if current is not None and line[:1] in (" ", "-", "+") and not line.startswith(("--- ", "+++ ")):
            current.lines.append((line[0], line[1:]))
        elif current is not None and line.startswith("\\"):
            continue
        else:
            current = None
    return files, hunks


def hunk_lines(hunk, style):
    """The hunk's lines as Line, old and new side each read for comments."""
    lines = hunk.lines
    # A hunk may begin inside a C comment: its first line then reads as the
    # middle or the end of one.
    start_in_comment = False
    if style == "c":
        for tag, text in lines:
            s = text.strip()
            if not s:
                continue
            start_in_comment = (s.startswith("*") and not s.startswith("*/*")) or (
                "*/" in s and "/*" not in s.split("*/")[0])
            break
    old = [(i, t) for i, (tag, t) in enumerate(lines) if tag != "+"]
    new = [(i, t) for i, (tag, t) in enumerate(lines) if tag != "-"]
    result = [None] * len(lines)
    for side in (old, new):
        codes = code_parts([t for _, t in side], style, start_in_comment)
        for (i, t), c in zip(side, codes):
            result[i] = Line(t, c)
    return result


class Renames:
    """The token changes from the blobs a patch names to today's files: a
    run of old tokens and the run that replaced it, up to four each."""

    def __init__(self):
        self.pairs = set()
        self.idents = {}

    def add(self, old, new):
        self.pairs.add((old, new))
        if len(old) == 1 and len(new) == 1 and IDENT.match(old[0]) and IDENT.match(new[0]):
            self.idents.setdefault(old[0], set()).add(new[0])

    def same(self, a, b):
        """Whether token lists a (recorded) and b (today's) differ in renames alone."""
        if a == b:
            return True
        if not self.pairs:
            return False
        return all((tuple(a[i1:i2]), tuple(b[j1:j2])) in self.pairs for i1, i2, j1, j2 in changes(a, b))


def changes(a, b):
    """The token changes from a to b, (i1, i2, j1, j2) each. Two changes with
    one arithmetic sign between them are one: "INT_MAX / 2" that became
    "kBufferCap / kGrowthFactor" is an expression given a name, and its parts
    are not renames of their own (INT_MAX is not kBufferCap)."""
    out = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if tag == "equal":
            continue
        if out:
            p1, p2, q1, q2 = out[-1]
            gap = a[p2:i1]
            if i1 - p2 == j1 - q2 == 1 and gap[0] in ARITHMETIC and b[q2:j1] == gap:
                out[-1] = (p1, i2, q1, j2)
                continue
        out.append((i1, i2, j1, j2))
    return out


def meaningful(run):
    return any(IDENT.match(t) or t[0].isdigit() for t in run)


def renames_between(base_lines, style, today_files):
    """The renames from a file's old text to today's files of its kind."""
    renames = Renames()
    base = [t for c in code_parts(base_lines, style) for t in tokens(c)]
    if not base:
        return renames
    for f in today_files:
        if comment_style(f.path) != style:
            continue
        now = [t for line in f.lines for t in line.toks]
        if not now:
            continue
        matcher = difflib.SequenceMatcher(None, base, now, autojunk=False)
        blocks = matcher.get_matching_blocks()
        # Only a file that holds long runs of the old text is its successor.
        if sum(b.size for b in blocks if b.size >= 8) < 0.5 * min(len(base), len(now)):
            continue
        pairs = [(base, now)]
        # Line by line too, where lines were added beside a changed one and
        # the token runs alone would take them for one long change.
        old_lines = [tokens(c) for c in code_parts(base_lines, style) if tokens(c)]
        new_lines = [line.toks for line in f.lines if line.hard]
        keys = difflib.SequenceMatcher(None, [" ".join(l) for l in old_lines], [" ".join(l) for l in new_lines],
                                       autojunk=False)
        for tag, i1, i2, j1, j2 in keys.get_opcodes():
            if tag != "replace":
                continue
            for a in old_lines[i1:i2]:
                best = max(new_lines[j1:j2], key=lambda b: difflib.SequenceMatcher(None, a, b).ratio())
                if difflib.SequenceMatcher(None, a, best).ratio() >= 0.6:
                    pairs.append((a, best))
        for a, b in pairs:
            for i1, i2, j1, j2 in changes(a, b):
                if i1 == i2 or j1 == j2 or i2 - i1 > 4 or j2 - j1 > 4:
                    continue
                old, new = tuple(a[i1:i2]), tuple(b[j1:j2])
                if meaningful(old) and meaningful(new):
                    renames.add(old, new)
    return renames


class NoPlant(Exception):
    pass


def library_files(tree):
    """The tree's files a fault may be planted in, relative paths."""
    found = []
    for top in LIBRARY_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(tree, top)):
            dirnames.sort()
            for name in sorted(filenames):
                found.append(os.path.relpath(os.path.join(dirpath, name), tree))
    for name in BUILD_FILES:
        if os.path.isfile(os.path.join(tree, name)):
            found.append(name)
    return found


class Tree:
    """Today's files of a tree, read once."""

    def __init__(self, root, repo=None):
        self.root = root
        self.repo = repo
        self.files = {}
        for path in library_files(root):
            try:
                with open(os.path.join(root, path), encoding="utf-8") as f:
                    self.files[path] = SourceFile(path, f.read())
            except (UnicodeDecodeError, OSError):
                continue
        self._renames = {}
        self._blobs = {}
        # Every word of today's files: an identifier a fault uses is renamed
        # only when it is gone from all of them.
        self.words = {t for f in self.files.values() for line in f.lines for t in line.toks}

    def blob_lines(self, blob):
        if blob not in self._blobs:
            self._blobs[blob] = None
            if blob and self.repo:
                done = subprocess.run(["git", "-C", self.repo, "cat-file", "blob", blob], capture_output=True)
                if done.returncode == 0:
                    try:
                        self._blobs[blob] = read_lines(done.stdout.decode())
                    except UnicodeDecodeError:
                        pass
        return self._blobs[blob]

    def preamble(self, path, blob):
        """The includes and using-declarations of the file path as the patch
        knew it: its blob's, else today's file's of that name."""
        lines = self.blob_lines(blob)
        if lines is None and path in self.files:
            lines = self.files[path].raw
        return [line for line in lines or [] if is_preamble(line)]

    def renames(self, path, blob):
        key = (path, blob)
        if key not in self._renames:
            renames = Renames()
            old = self.blob_lines(blob)
            if old is not None and comment_style(path):
                renames = renames_between(old, comment_style(path), list(self.files.values()))
            self._renames[key] = renames
        return self._renames[key]


def match_at(items, f, q, renames, cache):
    """Matches the hunk's old lines items (index, Line, removed) from f's
    line q, where the first required one stands. Returns {item: line} or None."""
    mapping = {}
    n = len(f.lines)
    p = q
    for k, (idx, line, removed) in enumerate(items):
        required = removed or line.hard
        if not required:
            if p < n and not f.lines[p].hard and f.lines[p].text == line.text:
                mapping[k] = p
                p += 1
            continue
        while p < n:
            fl = f.lines[p]
            if line.hard:
                if fl.hard:
                    if same_line(line, fl, renames, cache):
                        break
                    return None
            else:
                if fl.hard:
                    return None
                if fl.text == line.text:
                    break
            p += 1
        else:
            return None
        mapping[k] = p
        p += 1
    return mapping


def same_line(a, b, renames, cache):
    if a.key == b.key:
        return True
    key = (a.key, b.key)
    if key not in cache:
        cache[key] = renames.same(a.toks, b.toks)
    return cache[key]


def leading_soft(items, mapping, f):
    """Maps the comment and blank lines before the first required item
    backwards, as far as they still stand there."""
    first = min(mapping) if mapping else 0
    p = mapping[first] - 1 if mapping else -1
    for k in range(first - 1, -1, -1):
        _, line, removed = items[k]
        if removed or line.hard:
            break
        if p >= 0 and not f.lines[p].hard and f.lines[p].text == line.text:
            mapping[k] = p
            p -= 1


def find(items, tree, renames, cache):
    """Every place where the items match: (file, mapping)."""
    required = [k for k, (_, line, removed) in enumerate(items) if removed or line.hard]
    if not required:
        return []
    first = required[0]
    _, line, _ = items[first]
    found = []
    for path, f in tree.files.items():
        if line.hard:
            starts = list(f.by_key.get(line.key, []))
            if renames.pairs:
                starts += [i for i, fl in enumerate(f.lines)
                           if fl.hard and fl.key != line.key and same_line(line, fl, renames, cache)]
        else:
            starts = [i for i, fl in enumerate(f.lines) if not fl.hard and fl.text == line.text]
        for q in sorted(set(starts)):
            mapping = match_at(items[first:], f, q, renames, cache)
            if mapping is None:
                continue
            mapping = {k + first: v for k, v in mapping.items()}
            leading_soft(items, mapping, f)
            found.append((f, mapping))
    return found


def scope_words(f, at):
    """The words of the function of f whose body holds line at (from its
    definition at column 0 to the brace that closes it), or none when the
    line is at file scope."""
    if not f.raw:
        return frozenset()
    i = max(0, min(at, len(f.raw) - 1))
    if f.raw[i].startswith("}"):
        return frozenset()
    first = i
    while not (re.match(r"[A-Za-z_].*\(", f.raw[first]) and not f.raw[first].rstrip().endswith(";")):
        first -= 1
        if first < 0 or f.raw[first].startswith("}"):
            return frozenset()
    last = i
    while last < len(f.raw) - 1 and not f.raw[last].startswith("}"):
        last += 1
    return frozenset(t for line in f.lines[first:last + 1] for t in line.toks)


def substitute(removed, today, added, renames, words, scope=frozenset()):
    """The added lines, where the fault left the removed text alone, with
    today's text of it; the fault's own identifiers renamed as the file's:
    one gone from every file, or from the function the lines go to, which
    has its new name instead (a parameter or a local renamed)."""
    text_r = "\n".join(line.raw for line in removed)
    text_t = "\n".join(today)
    text_a = "\n".join(added)
    spans_t = [(m.start(), m.end()) for m in TOKEN.finditer(text_t)]
    spans_a = [(m.start(), m.end()) for m in TOKEN.finditer(text_a)]
    r = tokens(text_r)
    t = tokens(text_t)
    a = tokens(text_a)
    edits = []  # (start, end, text) on text_a
    kept = [False] * len(a)  # the tokens the fault left as they were
    equal_ra = []
    if r:
        for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, r, a, autojunk=False).get_opcodes():
            if tag == "equal":
                equal_ra.append((i1, i2, j1))
                for k in range(j1, j2):
                    kept[k] = True
    if r and r != t:
        for i1, i2, j1, j2 in changes(r, t):
            new_text = text_t[spans_t[j1][0]:spans_t[j2 - 1][1]] if j2 > j1 else ""
            for e1, e2, k1 in equal_ra:
                if i1 < i2 and e1 <= i1 and i2 <= e2:
                    a1, a2 = k1 + i1 - e1, k1 + i2 - e1
                    edits.append((spans_a[a1][0], spans_a[a2 - 1][1], new_text))
                    break
                if i1 == i2 and e1 < i1 < e2:
                    at = spans_a[k1 + i1 - e1][0]
                    edits.append((at, at, new_text + " "))
                    break
    fault_own = [k for k in range(len(a)) if not kept[k]]
    for k in fault_own:
        word = a[k]
        if word not in renames.idents or len(renames.idents[word]) != 1:
            continue
        to = next(iter(renames.idents[word]))
        if word not in words or (word not in scope and to in scope):
            edits.append((spans_a[k][0], spans_a[k][1], to))
    edits.sort()
    out = []
    at = 0
    for s, e, new in edits:
        if s < at:
            continue
        out.append(text_a[at:s])
        out.append(new)
        at = e
    out.append(text_a[at:])
    result = "".join(out)
    return result.split("\n") if added else []


def groups_of(hunk):
    """The hunk's changes: runs of removed and added lines between context
    lines, each (removed old items, added texts, old item before, old item
    after), old items counted in the hunk's old lines."""
    groups = []
    oi = 0
    current = None
    for tag, text in hunk.lines:
        if tag == " ":
            if current:
                current[3] = oi
                groups.append(current)
                current = None
            oi += 1
            continue
        if current is None:
            current = [[], [], oi - 1, None]
        if tag == "-":
            current[0].append(oi)
            oi += 1
        else:
            current[1].append(text)
    if current:
        current[3] = oi
        groups.append(current)
    return groups


def moved_away(line, tree, renames, cache):
    """Whether today's tree still holds the line somewhere, renames aside."""
    if any(line.key in f.by_key for f in tree.files.values()):
        return True
    return bool(renames.pairs) and any(
        fl.hard and same_line(line, fl, renames, cache) for f in tree.files.values() for fl in f.lines)


def place_hunk(hunk, tree, renames, cache, prefer=None):
    """Where the hunk goes and what it does there: (file, edits, followed),
    each edit (first line, end line, new lines)."""
    style = comment_style(hunk.path)
    lines = hunk_lines(hunk, style)
    old = [(i, lines[i], tag == "-") for i, (tag, _) in enumerate(hunk.lines) if tag != "+"]
    groups = groups_of(hunk)
    if not groups:
        raise NoPlant("a hunk of %s changes nothing" % hunk.path)
    pure_insert = any(not removed for removed, _, _, _ in groups)
    lead = [k for k in range(0, groups[0][2] + 1) if old[k][1].hard]
    trail = [k for k in range(groups[-1][3], len(old)) if old[k][1].hard]
    tries = []
    for dropped in range(0, len(lead) + len(trail) + 1):
        for a in range(0, min(dropped, len(lead)) + 1):
            b = dropped - a
            if b > len(trail):
                continue
            lo = lead[a - 1] + 1 if a else 0
            hi = trail[len(trail) - b] if b else len(old)
            tries.append((dropped, lo, hi))
    for dropped, lo, hi in tries:
        items = old[lo:hi]
        if pure_insert and not any(line.hard and not removed for _, line, removed in items):
            continue
        # Context is left out only where it moved away (a function moved
        # past the change), not where it was rewritten: a line left out that
        # today's tree holds nowhere is a change beside the fault's, which
        # may have changed what the fault means.
        # (In a build file's list a neighbour carries no meaning.)
        if dropped and hunk.path.endswith((".cpp", ".h", ".c", ".cc")) and not all(
                moved_away(line, tree, renames, cache)
                               for _, line, _ in old[:lo] + old[hi:] if line.hard and not is_preamble(line.raw)):
            continue
        found = find(items, tree, renames, cache)
        if prefer and pure_insert:
            # Lines a fault adds beside its other changes go to the file
            # those went to, where they can.
            near = [fm for fm in found if fm[0].path in prefer]
            found = near or found
        if not found:
            continue
        if dropped:
            # With context left out, only a place of its own will do.
            places = {(f.path, tuple(sorted(m.values()))) for f, m in found}
            if len(places) != 1:
                continue
        def score(fm):
            f, m = fm
            # The most lines found, then the most found word for word with
            # their comments, then the file it was recorded in, then the
            # place nearest the recorded line.
            verbatim = sum(1 for k, v in m.items() if items[k][1].text == f.lines[v].text)
            return (len(m), verbatim, f.path == hunk.path, -abs(min(m.values()) + 1 - hunk.old_start))

        best = max(found, key=score)
        rivals = [fm for fm in found if score(fm)[:2] == score(best)[:2] and fm[0].path != best[0].path
                  and (fm[0].path == hunk.path) == (best[0].path == hunk.path)]
        if rivals:
            raise NoPlant("a hunk of %s matches %s and %s alike" % (hunk.path, best[0].path, rivals[0][0].path))
        f, mapping = best
        mapping = {k + lo: v for k, v in mapping.items()}
        edits = []
        exact = True
        # Today's text of each removed line that changed since: where the
        # fault adds it back elsewhere, it is the same line moved.
        moved = {old[k][1].key: f.raw[mapping[k]] for g in groups for k in g[0]
                 if old[k][1].hard and old[k][1].key != f.lines[mapping[k]].key}
        for removed_idx, added, before, after in groups:
            if removed_idx:
                first = mapping[removed_idx[0]]
                last = mapping[removed_idx[-1]] + 1
                removed = [old[k][1] for k in removed_idx]
                today = f.raw[first:last]
            else:
                earlier = [k for k in mapping if k <= before]
                later = [k for k in mapping if k >= after]
                if earlier:
                    first = last = mapping[max(earlier)] + 1
                elif later:
                    first = last = mapping[min(later)]
                else:
                    raise NoPlant("a hunk of %s has nothing to stand by" % hunk.path)
                removed, today = [], []
            scope = scope_words(f, first if removed else first - 1)
            new = substitute(removed, today, added, renames, tree.words, scope)
            # A line the fault moves takes today's text whole.
            for i, text in enumerate(added):
                key = " ".join(tokens(code_parts([text], style)[0]))
                if key in moved and i < len(new):
                    indent = text[:len(text) - len(text.lstrip())]
                    new[i] = indent + moved[key].lstrip()
            exact = exact and new == added and [l.raw for l in removed] == today
            edits.append((first, last, new))
        return f, edits, bool(dropped) or f.path != hunk.path or not exact
    raise NoPlant("the lines a hunk of %s changes are found nowhere in today's tree:\n%s" % (
        hunk.path, "\n".join(tag + text for tag, text in hunk.lines if tag != "+")))


INCLUDE = re.compile(r"\s*#\s*include\s*[<\"]")
USING = re.compile(r"using [A-Za-z_][A-Za-z0-9_:]*;\s*$")


def is_preamble(text):
    """An include or a using-declaration at file scope: what the code of a
    file is written against, not what it does."""
    return bool(INCLUDE.match(text) or USING.match(text))


def preamble_only(hunk):
    changed = [text for tag, text in hunk.lines if tag != " "]
    return all(is_preamble(text) or not text.strip() for text in changed) and any(
        is_preamble(text) for text in changed)


def insert_preamble(f, text, taken):
    """Where the preamble line text goes in f: (index, lines), beside the lines
    of its kind in the order of their names; None when f has it already."""
    key = " ".join(tokens(text))
    if any(" ".join(line.toks) == key for line in f.lines) or key in taken:
        return None
    taken.add(key)
    if INCLUDE.match(text):
        kind = "<" if "<" in text else '"'
        same = [i for i, line in enumerate(f.raw) if INCLUDE.match(line) and (kind in line)]
        if not same:
            same = [i for i, line in enumerate(f.raw) if INCLUDE.match(line)]
    else:
        same = [i for i, line in enumerate(f.raw) if USING.match(line)]
    for i in same:
        if f.raw[i].strip() > text.strip() and (INCLUDE.match(text) or USING.match(f.raw[i])):
            return i, [text]
    if same:
        return same[-1] + 1, [text]
    # No line of its kind: after the last include, or before the first code.
    includes = [i for i, line in enumerate(f.raw) if INCLUDE.match(line)]
    if includes:
        return includes[-1] + 1, ["", text] if USING.match(text) else [text]
    first = next((i for i, line in enumerate(f.lines) if line.hard), len(f.raw))
    return first, [text, ""]


def file_scope_insert(hunk, near, per_file):
    """Where lines a fault adds at file scope (a macro, a helper) go when their
    context is gone from the file its other changes went to: before the
    definition, and its comment, that holds the first of those changes."""
    if not near or any(tag == "-" for tag, _ in hunk.lines):
        return None
    if any(text[:1].isspace() for tag, text in hunk.lines if tag == " " and text.strip()):
        return None
    # Only a macro stands anywhere at file scope alike; a declaration or a
    # definition has a namespace that its lost context named.
    added = [text for tag, text in hunk.lines if tag == "+" and text.strip()]
    continued = False
    for text in added:
        if not (continued or text.lstrip().startswith(("#", "//"))):
            return None
        continued = text.rstrip().endswith("\\")
    path = sorted(near)[0]
    f, edits = per_file[path]
    if not edits:
        return None
    at = min(e[0] for e in edits)
    at = min(at, len(f.raw) - 1)
    while at > 0 and not re.match(r"[A-Za-z_].*\(", f.raw[at]):
        at -= 1
    if not re.match(r"[A-Za-z_].*\(", f.raw[at]):
        return None
    while at > 0 and f.raw[at - 1].lstrip().startswith("//"):
        at -= 1
    added = [text for tag, text in hunk.lines if tag == "+"]
    if added and added[-1].strip():
        added.append("")
    while added and not added[0].strip():
        added.pop(0)
    return f, [(at, at, added)], True


def merge_insertions(edits):
    """The edits in order, the preamble lines inserted at one place merged
    into one insertion: includes in the order of their names, then the
    using-declarations, a blank line before them where they start a block."""
    merged = {}
    rest = []
    for s, e, new in edits:
        if s == e and new and all(is_preamble(t) or not t.strip() for t in new):
            merged.setdefault(s, []).extend(t for t in new if t.strip())
        else:
            rest.append((s, e, new))
    for at, lines in merged.items():
        includes = sorted(set(t for t in lines if INCLUDE.match(t)))
        usings = sorted(set(t for t in lines if USING.match(t)))
        blank = [""] if includes and usings else []
        start_block = any(not t.strip() for s, e, new in edits if s == at == e for t in new)
        block = includes + blank + usings
        if usings and not includes and start_block:
            block = [""] + usings
        rest.append((at, at, block))
    return sorted(rest)


def plan(patch_text, tree, preamble=True, report=None):
    """The fault's files as planted: {path: new text}, and whether it
    followed today's tree. With preamble False, the includes of the file it
    was recorded in are not added where its code goes."""
    files, hunks = parse_patch(patch_text)
    if not hunks:
        raise NoPlant("it holds no hunk")
    blobs = dict((p, b) for p, b in files)
    per_file = {}
    followed = False
    renames_in = {}
    recorded = {}
    extra = {}
    landed = {}  # recorded file: today's files its code went to

    def record(path, hunk):
        sides = recorded.setdefault(path, ([], []))
        for (tag, _), line in zip(hunk.lines, hunk_lines(hunk, comment_style(hunk.path))):
            if tag == "-":
                sides[0].append(line)
            elif tag == "+":
                sides[1].append(line)

    # The hunks that change code first, those that only add lines after
    # them, near the code the fault changes; a change of includes and
    # using-declarations alone goes to every file its code went to.
    code = [h for h in hunks if not preamble_only(h) and any(tag == "-" for tag, _ in h.lines)]
    inserted = [h for h in hunks if not preamble_only(h) and h not in code]
    includes_only = [h for h in hunks if preamble_only(h)]
    for hunk in code + inserted:
        renames = tree.renames(hunk.path, blobs.get(hunk.path))
        try:
            f, edits, moved = place_hunk(hunk, tree, renames, {}, landed.get(hunk.path))
        except NoPlant:
            near = file_scope_insert(hunk, landed.get(hunk.path), per_file)
            if near is None:
                raise
            f, edits, moved = near
        followed = followed or moved
        per_file.setdefault(f.path, (f, []))[1].extend(edits)
        renames_in.setdefault(f.path, Renames()).pairs.update(renames.pairs)
        landed.setdefault(hunk.path, set()).add(f.path)
        record(f.path, hunk)
    taken = {}
    for hunk in includes_only:
        targets = sorted(landed.get(hunk.path, ()))
        if not targets or targets == [hunk.path]:
            renames = tree.renames(hunk.path, blobs.get(hunk.path))
            f, edits, moved = place_hunk(hunk, tree, renames, {}, None)
            followed = followed or moved
            per_file.setdefault(f.path, (f, []))[1].extend(edits)
            renames_in.setdefault(f.path, Renames()).pairs.update(renames.pairs)
            record(f.path, hunk)
            continue
        followed = True
        for path in targets:
            f = tree.files[path]
            edits = per_file.setdefault(path, (f, []))[1]
            for tag, text in hunk.lines:
                if tag == "+" and is_preamble(text):
                    at = insert_preamble(f, text, taken.setdefault(path, set()))
                    if at:
                        edits.append((at[0], at[0], at[1]))
                        extra.setdefault(path, []).extend(l for l in at[1] if l != text)
                elif tag == "-" and is_preamble(text):
                    key = " ".join(tokens(text))
                    for i, line in enumerate(f.lines):
                        if " ".join(line.toks) == key:
                            edits.append((i, i + 1, []))
                            break
            record(path, hunk)
    # The names the fault's code was written against: the includes and
    # using-declarations of the file it was recorded in, where the file its
    # code went to today lacks them.
    for recorded_path, paths in landed.items():
        env = tree.preamble(recorded_path, blobs.get(recorded_path))
        dropped = {" ".join(tokens(t)) for h in hunks if h.path == recorded_path
                   for tag, t in h.lines if tag == "-"}
        # Only what its own lines may need: a using-declaration of a name
        # they use; the includes, unless asked to plant without them.
        if not preamble:
            break
        own = {t for h in hunks if h.path == recorded_path for tag, text in h.lines if tag == "+"
               for t in tokens(code_parts([text], comment_style(h.path))[0]) if IDENT.match(t)}
        for path in paths:
            f = tree.files[path]
            edits = per_file[path][1]
            for text in env:
                if " ".join(tokens(text)) in dropped:
                    continue
                if USING.match(text) and text.rstrip().rstrip(";").split("::")[-1] not in own:
                    continue
                at = insert_preamble(f, text, taken.setdefault(path, set()))
                if at:
                    followed = True
                    edits.append((at[0], at[0], at[1]))
                    extra.setdefault(path, []).extend(at[1])
    planted = {}
    if report is not None:
        report["preamble"] = any(extra.values())
    for path, (f, edits) in per_file.items():
        edits = merge_insertions(edits)
        raw = list(f.raw)
        for (s1, e1, _), (s2, _, _) in zip(edits, edits[1:]):
            if s2 < e1:
                raise NoPlant("two hunks of it meet in %s" % path)
        for s, e, new in reversed(edits):
            raw[s:e] = new
        text = f.text_of(raw)
        verify(f, raw, recorded.get(path, ([], [])), renames_in.get(path, Renames()), extra.get(path, []))
        with open(os.path.join(tree.root, path), encoding="utf-8") as fh:
            if fh.read() == text:
                raise NoPlant("it changes nothing in %s" % path)
        planted[path] = text
    return planted, followed


def verify(f, raw, recorded, renames, extra):
    """Refuses a plant whose removed or added lines are not the recorded ones,
    renames aside, and shows both diffs."""
    today = f.raw
    removed, added = [], []
    after = SourceFile(f.path, "\n".join(raw) + "\n").lines
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, today, raw, autojunk=False).get_opcodes():
        if tag != "equal":
            removed += f.lines[i1:i2]
            added += after[j1:j2]
    # The preamble lines the fault's code needs here are not its change.
    extra = list(extra)
    kept = []
    for line in added:
        if line.raw in extra:
            extra.remove(line.raw)
        else:
            kept.append(line)
    added = kept
    style = comment_style(f.path)

    def code(lines):
        return [t for line in lines for t in line.toks]

    def notes(lines):
        return [line.text for line in lines if not line.hard and line.text]

    def net(minus, plus):
        # What one side changes that the other does not take back: a line
        # moved is removed and added alike, wherever a diff shows it.
        out = []
        for lines, other in ((minus, plus), (plus, minus)):
            left = [line.text for line in other]
            kept = []
            for line in lines:
                if line.text in left:
                    left.remove(line.text)
                else:
                    kept.append(line)
            out.append(kept)
        return out

    def same_lines(rec, lines):
        # Line for line in any order (hunks are planted in an order of their
        # own), else token for token in order (a line wrapped anew).
        left = [line for line in lines if line.hard]
        for want in (line for line in rec if line.hard):
            match = next((line for line in left if renames.same(want.toks, line.toks)), None)
            if match is None:
                return renames.same(code(rec), code(lines))
            left.remove(match)
        return not left or renames.same(code(rec), code(lines))

    planted = [removed, added]
    ok = True
    for rec, lines in zip(net(*recorded), net(*planted)):
        if not same_lines(rec, lines) or sorted(notes(rec)) != sorted(notes(lines)):
            ok = False
    if not ok:
        raise NoPlant("in %s it would plant another change than the recorded one:\n"
                      "recorded:\n%s\nplanted:\n%s" % (
                          f.path,
                          "\n".join(["-" + l.raw for l in recorded[0]] + ["+" + l.raw for l in recorded[1]]),
                          "\n".join(["-" + l.raw for l in removed] + ["+" + l.raw for l in added])))


def git_applies(tree_dir, patch_path):
    """Whether git apply plants the patch as it stands in the tree."""
    env = dict(os.environ, GIT_CEILING_DIRECTORIES=os.path.dirname(os.path.abspath(tree_dir)))
    return subprocess.run(["git", "apply", "--check", os.path.abspath(patch_path)], cwd=tree_dir,
                          env=env, capture_output=True).returncode == 0


def apply(tree_dir, patch_path, repo):
    with open(patch_path, encoding="utf-8") as f:
        text = f.read()
    tree = Tree(tree_dir, repo)
    planted, followed = plan(text, tree)
    for path, content in planted.items():
        with open(os.path.join(tree_dir, path), "w", encoding="utf-8") as f:
            f.write(content)
    return planted, followed


# --check and --refresh.

def compile_flags(root):
    """The compiler and flags for a file of src/: the default build's, from
    its compile database, else the fixed set."""
    db = os.path.join(root, "build", "default", "compile_commands.json")
    try:
        with open(db, encoding="utf-8") as f:
            entries = json.load(f)
    except (OSError, ValueError):
        entries = []
    for e in entries:
        if "/src/" not in e["file"]:
            continue
        args = e.get("arguments") or shlex.split(e["command"])
        out = [args[0]]
        skip = False
        for arg in args[1:]:
            if skip:
                skip = False
                continue
            if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = arg != "-c"
                continue
            if arg == e["file"] or arg.startswith(("-ffile-prefix-map", "-g", "-MD", "-MMD")):
                continue
            out.append(arg)
        return out, "the flags of build/default/compile_commands.json"
    return ["c++"] + FIXED_FLAGS, "the fixed flags " + " ".join(FIXED_FLAGS)


def in_tree(flags, root, tree):
    """The flags with the checkout's include folders taken from the tree."""
    out = []
    for arg in flags:
        for prefix in ("-I", "-isystem"):
            if arg.startswith(prefix + root + "/") and not arg.startswith(prefix + root + "/build"):
                arg = prefix + tree + arg[len(prefix) + len(root):]
        if arg.startswith("-I") and not os.path.isabs(arg[2:]):
            arg = "-I" + os.path.join(tree, arg[2:])
        out.append(arg)
    return out


def to_compile(planted, tree):
    units = set()
    for path in planted:
        if path.endswith((".cpp", ".cc")):
            units.add(path)
        elif path.endswith(".h"):
            units.update(p for p in tree.files if p.endswith(".cpp"))
    return sorted(units)


def fingerprint(planted, tree):
    """The change a fault plants, in a form that two faults planting the same
    code share: each planted file's code tokens, its includes in order of
    name; for a change of comments alone, the comment text too."""
    parts = []
    code_changed = False
    for path in sorted(planted):
        f = SourceFile(path, planted[path])
        before = tree.files[path]

        def code(sf):
            incl = sorted(l.key for l in sf.lines if l.key.startswith("# include"))
            return " ".join(l.key for l in sf.lines if l.hard and not l.key.startswith("# include")), tuple(incl)

        now = code(f)
        if now != code(before):
            code_changed = True
        parts.append((path, now, " ".join(l.text for l in f.lines if l.text)))
    if code_changed:
        return tuple((p, c) for p, c, _ in parts)
    return tuple(("comments", p, t) for p, _, t in parts)


def diff_text(tree_dir, path, new_text, repo):
    """The git diff of path from today's text to new_text, as git writes it
    at the root of the repository."""
    with tempfile.TemporaryDirectory() as d:
        for side in ("a", "b"):
            os.makedirs(os.path.join(d, side, os.path.dirname(path)), exist_ok=True)
        shutil.copy(os.path.join(tree_dir, path), os.path.join(d, "a", path))
        with open(os.path.join(d, "b", path), "w", encoding="utf-8") as f:
            f.write(new_text)
        out = subprocess.run(["git", "-c", "diff.noprefix=true", "diff", "--no-index", "--no-color",
                              "--no-ext-diff", "a/" + path, "b/" + path],
                             cwd=d, capture_output=True, text=True).stdout
        if repo:
            # The blob it names, for renames to follow from next time.
            subprocess.run(["git", "-C", repo, "hash-object", "-w", os.path.join(d, "a", path)],
                           capture_output=True)
    return out


def check(args):
    root = os.path.abspath(args.root)
    repo = root if subprocess.run(["git", "-C", root, "rev-parse", "--git-dir"],
                                  capture_output=True).returncode == 0 else None
    tree_dir = os.path.abspath(args.tree)
    tree = Tree(tree_dir, repo)
    flags, flags_from = compile_flags(root)
    work = tempfile.mkdtemp()
    results = {}

    def compile_errors(slug, planted):
        copy = os.path.join(work, slug)
        for path in set(to_compile(planted, tree)) | set(planted) | {p for p in tree.files if p.endswith(".h")}:
            os.makedirs(os.path.dirname(os.path.join(copy, path)) or copy, exist_ok=True)
            if path in planted:
                with open(os.path.join(copy, path), "w", encoding="utf-8") as f:
                    f.write(planted[path])
            else:
                shutil.copy(os.path.join(tree_dir, path), os.path.join(copy, path))
        errors = []
        for unit in to_compile(planted, tree):
            cmd = in_tree(flags, root, copy) + ["-c", "-o", os.devnull, os.path.join(copy, unit)]
            done = subprocess.run(cmd, capture_output=True, text=True, cwd=copy)
            if done.returncode != 0:
                errors.append(done.stderr.replace(copy + "/", ""))
        shutil.rmtree(copy, ignore_errors=True)
        return errors

    def one(patch_path):
        slug = os.path.basename(patch_path)[:-len(".patch")]
        with open(patch_path, encoding="utf-8") as f:
            text = f.read()
        report = {}
        try:
            planted, followed = plan(text, tree, report=report)
        except NoPlant as e:
            return slug, ("no plant", str(e), None, None)
        errors = compile_errors(slug, planted)
        if errors:
            return slug, ("no compile", "\n".join(errors), planted, followed)
        if report.get("preamble"):
            # The includes it was recorded with, added where its code went,
            # stay out of its record where it compiles without them.
            bare, _ = plan(text, tree, preamble=False)
            if not compile_errors(slug, bare):
                planted = bare
        standing = not followed and git_applies(tree_dir, patch_path)
        return slug, ("ok", "", planted, followed or not standing)

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for slug, result in pool.map(one, args.patches):
            results[slug] = result
    shutil.rmtree(work, ignore_errors=True)

    failed = False
    counts = {"stand": 0, "followed": 0, "not": 0, "written": 0}
    changes = {}
    followed_list = []
    for patch_path in args.patches:
        slug = os.path.basename(patch_path)[:-len(".patch")]
        status, why, planted, followed = results[slug]
        if status == "no plant":
            print("no plant    %s" % slug)
            print("\n".join("    " + l for l in why.split("\n")[:12]))
            print(replant_advice(slug))
            failed = True
            counts["not"] += 1
            continue
        if status == "no compile":
            print("no compile  %s" % slug)
            print("\n".join("    " + l for l in why.strip().split("\n")[:8]))
            print(replant_advice(slug))
            failed = True
            counts["not"] += 1
            continue
        fp = fingerprint(planted, tree)
        if fp in changes:
            print("same change %s" % slug)
            print("    plants the change tests/faults/%s.patch plants: keep one," % changes[fp])
            print("    with the other's comment lines that it lacks")
            failed = True
        changes.setdefault(fp, slug)
        if followed:
            counts["followed"] += 1
            followed_list.append(slug)
            if args.refresh:
                with open(patch_path, encoding="utf-8") as f:
                    head = f.read().split("\ndiff --git ", 1)[0]
                body = "".join(diff_text(tree_dir, p, planted[p], repo) for p in sorted(planted))
                with open(args.record.get(slug, patch_path), "w", encoding="utf-8") as f:
                    f.write(head.rstrip("\n") + "\n" + body)
                counts["written"] += 1
        else:
            counts["stand"] += 1
    for slug in followed_list:
        if args.refresh:
            print("written anew: %s" % slug)
        else:
            print("plants by its content, not as it stands: %s (tests/faults/run --refresh writes it anew)" % slug)
    summary = "%d faults: %d apply as they stand, %d by their content in today's tree, %d not at all" % (
        len(args.patches), counts["stand"], counts["followed"], counts["not"])
    if args.refresh:
        summary += ", %d written anew" % counts["written"]
    print(summary + "; each planted file compiled with " + flags_from)
    return 1 if failed else 0


def replant_advice(slug):
    return ("    plant it again by hand: make in today's tree the change its comment lines\n"
            "    describe, then rewrite this one fault, comment lines kept:\n"
            "      { sed '/^diff --git /,$d' tests/faults/%s.patch; git diff; } >%s.new\n"
            "      mv %s.new tests/faults/%s.patch; git checkout -- src include hostlog\n"
            "    (its old diff: tests/faults/%s.patch)" % (slug, slug, slug, slug, slug))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("apply")
    p.add_argument("--tree", required=True)
    p.add_argument("--repo")
    p.add_argument("--planted")
    p.add_argument("patch")
    c = sub.add_parser("check")
    c.add_argument("--root", required=True)
    c.add_argument("--tree", required=True)
    c.add_argument("--jobs", type=int, default=4)
    c.add_argument("--refresh", action="store_true")
    c.add_argument("--record", action="append", default=[],
                   help="SLUG=PATH: where the fault's record lies, for --refresh")
    c.add_argument("patches", nargs="+")
    args = parser.parse_args()
    if args.command == "apply":
        repo = args.repo
        if repo is None:
            here = os.path.dirname(os.path.abspath(__file__))
            if subprocess.run(["git", "-C", here, "rev-parse", "--git-dir"], capture_output=True).returncode == 0:
                repo = here
        try:
            planted, followed = apply(args.tree, args.patch, repo)
        except NoPlant as e:
            print(str(e), file=sys.stderr)
            return 1
        if args.planted:
            with open(args.planted, "w", encoding="utf-8") as f:
                f.write("".join(p + "\n" for p in sorted(planted)))
        print("followed" if followed else "applied")
        return 0
    args.record = dict(r.split("=", 1) for r in args.record)
    return check(args)


if __name__ == "__main__":
    sys.exit(main())
