#!/usr/bin/env python3
# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0
"""What tests/faults/run needs to judge a fault honestly, one subcommand each.

  verdicts.py refusals PATCH...      each fault the record refuses, and why:
                                     "<patch>\t<why>" lines
  verdicts.py quotes HEADER PATCH... the patches whose Breaks line quotes
                                     neither a whole sentence of the contract
                                     (stdin: the comments of HEADER as one
                                     line) nor a run of its clauses
  verdicts.py slice K N SLUG...      the slugs of slice K of N, by a hash of
                                     the slug alone
  verdicts.py code LIBRARY           a digest of the library's code and data
                                     (.text, .rodata, .data), one line
  verdicts.py imports LIBRARY DIR    the symbols that the programs and objects
                                     under DIR load from LIBRARY, and its soname
  verdicts.py unlinked LIBRARY FILE  what the programs of FILE (written by
                                     imports) would no longer find in LIBRARY
                                     (stdout, exit 1)
  verdicts.py reds LOG               each red test of the ctest log LOG and
                                     why it went red, "<test>\\t<reason>\\t<s>"
  verdicts.py duplicates PLANTED PRISTINE SLUG...
                                     each fault that plants the change an
                                     earlier one plants, comments and blanks
                                     aside: "<slug> <earlier slug>" lines

Python 3 alone: ELF is read here, so that a cross build needs no binutils of
its target.
"""
import hashlib
import os
import re
import struct
import sys
import zlib

# The files a fault may change: the library's own and the build that makes
# its binary. A fault in the suite, the fuzz targets, the lint or CI would be
# judged by what it edits, not by what the suite sees.
LIBRARY_FILES = re.compile(r"^(src/|include/|hostlog/|cmake/|CMakeLists\.txt$|Android\.bp$)")
MARKERS = {
    "host": "# Host builds only",
    "wide": "# 64-bit builds only",
    "narrow": "# 32-bit builds only",
}
# Markers that no build can satisfy together: every 32-bit build is a cross
# one, and a width excludes the other.
CONTRADICTIONS = [("narrow", "wide"), ("narrow", "host")]


def comments(patch_text):
    return patch_text.split("\ndiff --git ", 1)[0].splitlines()


def refusals(paths):
    for path in paths:
        why = refusal(path)
        if why:
            print(f"{path}\t{why}")
    return 0


def refusal(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    reasons = []
    files = re.findall(r"^diff --git a/(\S+) b/(\S+)$", text, re.M)
    for old, new in files:
        for name in {old, new}:
            if not LIBRARY_FILES.match(name):
                reasons.append(f"it changes {name}, which is not the library's: a fault changes src/, "
                               "include/, hostlog/ or the library's build (CMakeLists.txt, cmake/, Android.bp)")
    if not files:
        reasons.append("it holds no diff")
    lines = comments(text)
    held = [key for key, marker in MARKERS.items() if any(line.startswith(marker) for line in lines)]
    for a, b in CONTRADICTIONS:
        if a in held and b in held:
            reasons.append(f'its markers "{MARKERS[a]}" and "{MARKERS[b]}" leave no build to plant it')
    judged = [line for line in lines if line.startswith("# Judged by:")]
    if judged and any(line.startswith("# Hangs:") for line in lines):
        reasons.append('"# Judged by:" and "# Hangs:" together: the lint does not hang')
    for line in judged:
        if not re.fullmatch(r"# Judged by: lint/run [A-Za-z]+", line):
            reasons.append(f'"{line}" names no check of lint/run ("# Judged by: lint/run CHECK")')
    return "; ".join(reasons)


# Where a clause of the contract begins and ends. A quote is a whole line of
# the header's comments (its license line), or it starts at a sentence's
# start or right after a clause's mark (". ", "; ", ": ", ", ", "(", ") "),
# ends at the end of a sentence or right before a clause's mark (".", ",",
# ";", ":", ")", " ("), and holds three words at least. A word or two out of
# a sentence ("the", "errno") is found anywhere and so breaks nothing in
# particular.
LEAST_WORDS = 3


def quote_ok(quote, contract, lines=()):
    if quote in lines:
        return True
    if len(quote.split()) < LEAST_WORDS:
        return False
    start = 0
    while True:
        at = contract.find(quote, start)
        if at < 0:
            return False
        start = at + 1
        end = at + len(quote)
        before = contract[:at]
        begins = (at == 0 or before.endswith((". ", "; ", ": ", ", ", "(", ") ", "? ", "! "))
                  or re.search(r"(^|\s)$", before) and re.match(r"[A-Z\"<]", quote))
        after = contract[end:]
        ends = (end == len(contract) or quote[-1] in ".;:)" or re.match(r"[.,;:)]| [(]", after)
                or quote[-1] == '"' and re.match(r"\s", after))
        if begins and ends:
            return True


def slice_of(k, n, slugs):
    # CRC-32 of the slug: a fault keeps its slice whatever faults are added.
    return [s for s in slugs if zlib.crc32(s.encode()) % n == k]


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF":
            raise ValueError(f"{path} is not ELF")
        self.wide = d[4] == 2
        self.end = "<" if d[5] == 1 else ">"
        e = self.end
        if self.wide:
            shoff, = struct.unpack_from(e + "Q", d, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(e + "HHH", d, 0x3A)
        else:
            shoff, = struct.unpack_from(e + "I", d, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(e + "HHH", d, 0x2E)
        self.sections = []
        for i in range(shnum):
            o = shoff + i * shentsize
            if self.wide:
                name, typ, _, _, off, size, link, _, _, entsize = struct.unpack_from(e + "IIQQQQIIQQ", d, o)
            else:
                name, typ, _, _, off, size, link, _, _, entsize = struct.unpack_from(e + "IIIIIIIIII", d, o)
            self.sections.append([name, typ, off, size, link, entsize])
        if self.sections:
            strtab = self.sections[shstrndx]
            for s in self.sections:
                s[0] = self.cstr(strtab[2] + s[0])

    def cstr(self, at):
        return self.data[at:self.data.index(b"\0", at)].decode("utf-8", "replace")

    def section(self, name):
        for s in self.sections:
            if s[0] == name:
                return s
        return None

    def bytes_of(self, name):
        s = self.section(name)
        if s is None or s[1] == 8:  # SHT_NOBITS
            return b""
        return self.data[s[2]:s[2] + s[3]]

    def dynamic_symbols(self):
        """(defined, undefined) names of .dynsym; weak undefined ones left out."""
        s = self.section(".dynsym")
        defined, undefined = set(), set()
        if s is None:
            return defined, undefined
        strtab = self.sections[s[4]]
        e = self.end
        for o in range(s[2] + s[5], s[2] + s[3], s[5]):
            if self.wide:
                name, info, _, shndx = struct.unpack_from(e + "IBBH", self.data, o)
            else:
                name, _, _, info, _, shndx = struct.unpack_from(e + "IIIBBH", self.data, o)
            sym = self.cstr(strtab[2] + name)
            if not sym:
                continue
            if shndx == 0:
                if info >> 4 != 2:  # STB_WEAK
                    undefined.add(sym)
            else:
                defined.add(sym)
        return defined, undefined

    def dynamic(self, tag):
        s = self.section(".dynamic")
        if s is None:
            return []
        strtab = self.sections[s[4]]
        fmt, size = (self.end + "qQ", 16) if self.wide else (self.end + "iI", 8)
        out = []
        for o in range(s[2], s[2] + s[3], size):
            t, v = struct.unpack_from(fmt, self.data, o)
            if t == tag:
                out.append(self.cstr(strtab[2] + v))
        return out


def code(library):
    elf = Elf(library)
    h = hashlib.sha256()
    for name in (".text", ".rodata", ".data"):
        b = elf.bytes_of(name)
        h.update(name.encode() + len(b).to_bytes(8, "little") + b)
    print(h.hexdigest())
    return 0


DT_NEEDED, DT_SONAME = 1, 14


def imports(library, top):
    lib = Elf(library)
    soname = (lib.dynamic(DT_SONAME) or [os.path.basename(library)])[0]
    defined, _ = lib.dynamic_symbols()
    wanted = set()
    for base, dirs, names in os.walk(top):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "Testing")]
        for name in names:
            path = os.path.join(base, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
                elf = Elf(path)
            except (OSError, ValueError, struct.error):
                continue
            if soname in elf.dynamic(DT_NEEDED):
                wanted |= elf.dynamic_symbols()[1] & defined
    print("soname", soname)
    for sym in sorted(wanted):
        print("symbol", sym)
    return 0


def unlinked(library, wanted_file):
    lib = Elf(library)
    soname = (lib.dynamic(DT_SONAME) or [os.path.basename(library)])[0]
    defined, _ = lib.dynamic_symbols()
    missing = []
    with open(wanted_file) as f:
        for line in f:
            kind, value = line.split()
            if kind == "soname" and value != soname:
                missing.append(f"the soname {value} (the library's is now {soname})")
            elif kind == "symbol" and value not in defined:
                missing.append(value)
    if missing:
        print("the programs need " + ", ".join(missing) + ", which the library no longer exports")
        return 1
    return 0


STATUS = re.compile(r"^\s*\d+/\d+ Test\s+#\d+: (\S+) \.*(.*?)\s+([0-9.]+) sec$")
SUMMARY = re.compile(r"^\s*\d+ - (\S+) \((.*)\)$")
# A program that cannot take what it needs from the library: a symbol or a
# version gone. (A library not found at all is a fault of its own, the run
# path's, which a test may be there to see.)
LOADER = re.compile(r"symbol lookup error|undefined symbol|version `[^']*' not found")


def reds(log):
    """The red tests of ctest logs (run with --output-on-failure) and why:
    the tests each summary ("The following tests FAILED") names, the reason
    read from the status ctest gave and the output the test printed."""
    with open(log, errors="replace") as f:
        lines = f.read().splitlines()
    output, seconds, found = {}, {}, {}
    i = 0
    while i < len(lines):
        m = STATUS.match(lines[i])
        i += 1
        if m:
            name = m.group(1)
            seconds[name] = m.group(3)
            block = []
            while i < len(lines) and not STATUS.match(lines[i]) and not lines[i].startswith(
                    ("The following tests", "Errors while running CTest", "Total Test time")):
                block.append(lines[i])
                i += 1
            output[name] = "\n".join(block)
            continue
        if lines[i - 1].startswith("The following tests FAILED"):
            while i < len(lines) and SUMMARY.match(lines[i]):
                n = SUMMARY.match(lines[i])
                found[n.group(1)] = n.group(2)
                i += 1
    for name, status in found.items():
        text = output.get(name, "")
        if status.startswith("Timeout"):
            reason = "timeout"
        elif LOADER.search(text):
            reason = "does not load: " + LOADER.search(text).group(0)
        elif status not in ("Failed", "Not Run"):
            reason = "crash signal: " + status
        elif re.search(r"^\[  FAILED  \]|: Failure$|^Failure$", text, re.M):
            reason = "failed assertion"
        elif re.search(r"^CMake Error", text, re.M):
            reason = "failed check"
        elif status == "Not Run":
            reason = "not run"
        else:
            reason = "non-zero exit"
        print(f"{name}\t{reason}\t{seconds.get(name, '0')}")
    return 0


def strip_comments(text):
    """C and C++ text without its comments, strings and characters kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        else:
            out.append(c)
            i += 1
    return "".join(out)


def key_of(text, path):
    if path.endswith((".cpp", ".h", ".cc", ".hpp", ".c", ".bp", ".map")):
        text = strip_comments(text)
    elif path.endswith((".txt", ".cmake")):
        text = re.sub(r"(?m)#.*$", "", text)
    lines = [re.sub(r"\s+", "", line) for line in text.splitlines()]
    includes = sorted(line for line in lines if line.startswith("#include"))
    body = "".join(line for line in lines if not line.startswith("#include"))
    return body + "\n" + "\n".join(includes)


def duplicates(planted, pristine, slugs):
    """Each fault of PLANTED/<slug>/ (the files it changed, as planted) that
    plants the change an earlier one plants: "<slug> <earlier slug>"."""
    first = {}
    for slug in slugs:
        top = os.path.join(planted, slug)
        files = sorted(os.path.relpath(os.path.join(base, name), top)
                       for base, _, names in os.walk(top) for name in names)
        key = "\n".join(f + "\n" + change_of(os.path.join(top, f), os.path.join(pristine, f)) for f in files)
        if key in first:
            print(slug, first[key])
        else:
            first[key] = slug
    return 0


def change_of(path, pristine):
    """The key of the change: the code as it becomes, comments and blanks
    aside; where that is the code as it was (a change of comments alone, such
    as a license header), the text as it becomes, so that two comment-only
    faults are the same only when they make the same text."""
    with open(path, errors="replace") as f:
        now = f.read()
    try:
        with open(pristine, errors="replace") as f:
            was = f.read()
    except FileNotFoundError:
        was = None
    key = key_of(now, path)
    if was is not None and key == key_of(was, path):
        key = "comments:" + re.sub(r"[ \t]+", " ", now)
    return hashlib.sha256(key.encode()).hexdigest()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cmd, args = argv[1], argv[2:]
    if cmd == "refusals":
        return refusals(args)
    if cmd == "quotes":
        with open(args[0]) as f:
            lines = [re.sub(r"^\s*(//|/?[*]+/?) ?", "", line).strip() for line in f]
        contract = sys.stdin.read().strip()
        for path in args[1:]:
            with open(path, errors="replace") as f:
                m = re.match(r'# Breaks: "(.*)"$', f.readline().rstrip("\n"))
            if m and not quote_ok(re.sub(r" +", " ", m.group(1)), contract, lines):
                print(path)
        return 0
    if cmd == "slice":
        print("\n".join(slice_of(int(args[0]), int(args[1]), args[2:])))
        return 0
    if cmd == "code":
        return code(args[0])
    if cmd == "imports":
        return imports(args[0], args[1])
    if cmd == "unlinked":
        return unlinked(args[0], args[1])
    if cmd == "reds":
        return reds(args[0])
    if cmd == "duplicates":
        return duplicates(args[0], args[1], args[2:])
    print(f"unknown subcommand {cmd}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
