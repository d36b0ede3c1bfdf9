# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0
"""The numbers of the contract, written once in tests/contract/contract_numbers.h.

    contract_numbers.py check      every other copy agrees with it (lint/run's ContractNumbersAgree)
    contract_numbers.py forbidden  the regular expression of the numbers a fault's comment may not name

The other copies are the library's names of them in src/ (kErrorTextSize,
buffer_start_size(), kGrowthFactor, kBufferCap, kParseSaturation), the
header's sentences, which are the contract, the README's, and the comments of
src/ beside the names. Each copy is found by the words around it; a copy whose
words are gone fails too, so that a sentence reworded is a sentence checked
again here.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NUMBERS = "tests/contract/contract_numbers.h"
PAGE = "the page size"
UNITS = {"KiB": 1 << 10, "MiB": 1 << 20, "GiB": 1 << 30}
GROWTH_WORDS = {"doubles": 2, "doubled": 2, "triples": 3, "quadruples": 4}
LIMITS = {"UINT64_MAX": (1 << 64) - 1, "INT_MAX": (1 << 31) - 1, "UINT32_MAX": (1 << 32) - 1}


def read(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return f.read()


def evaluate(expr):
    """The value of a C++ constant expression of integers, shifts and limits, or PAGE."""
    expr = expr.strip()
    if re.fullmatch(r"(::)?getpagesize\(\)", expr):
        return PAGE
    e = re.sub(r"\b(size_t|uint64_t|int64_t|long|int)\{([^{}]*)\}", r"(\2)", expr)
    e = re.sub(r"\b(static_cast<[^<>]*>)", "", e)
    for name, value in LIMITS.items():
        e = re.sub(r"\b%s\b" % name, str(value), e)
    e = re.sub(r"\b(\d+)(?:[uU]?[lL]{0,2}|[lL]{1,2}[uU])\b", r"\1", e)
    if not re.fullmatch(r"[0-9\s()+\-*/<>]*", e) or not e.strip():
        raise ValueError("not a constant this check reads: " + expr)
    return eval(e.replace("/", "//"), {"__builtins__": {}})  # digits and operators alone


def size_value(text):
    m = re.fullmatch(r"(\d+) ?(KiB|MiB|GiB)", text.strip())
    if not m:
        raise ValueError("not a size: " + text)
    return int(m.group(1)) * UNITS[m.group(2)]


def growth_value(word):
    return GROWTH_WORDS[word]


def show(value):
    if value == PAGE:
        return PAGE
    for unit in ("GiB", "MiB", "KiB"):
        if value >= UNITS[unit] and value % UNITS[unit] == 0:
            return "%d %s (%d)" % (value // UNITS[unit], unit, value)
    return str(value)


def constant(text, name, where):
    """The value of `constexpr ... NAME = EXPR;` or of a function NAME() { return EXPR; } in text."""
    m = re.search(r"\bconstexpr\s+(?:[\w:]+\s+)+%s\s*=\s*([^;]+);" % name, text)
    if not m:
        m = re.search(r"\b%s\s*\(\s*\)\s*\{\s*return\s+([^;]+);\s*\}" % name, text)
    if not m:
        raise LookupError("%s does not define %s" % (where, name))
    return evaluate(m.group(1))


def contract():
    """The numbers as contract_numbers.h names them: {what: value}."""
    text = read(NUMBERS)
    return {
        "cut": constant(text, "kErrorTextCut", NUMBERS),
        "start": constant(text, "BufferStart", NUMBERS),
        "growth": constant(text, "kGrowthFactor", NUMBERS),
        "cap": constant(text, "kBufferCap", NUMBERS),
        "saturation": constant(text, "kParseSaturation", NUMBERS),
    }


def src_text():
    src = os.path.join(ROOT, "src")
    files = sorted(f for f in os.listdir(src) if f.endswith((".h", ".cpp")))
    return {"src/" + f: read("src/" + f) for f in files}


# The library's names: (what, name, how its value gives the number).
SRC_NAMES = [
    ("cut", "kErrorTextSize", lambda v: v - 1),
    ("start", "buffer_start_size", lambda v: v),
    ("growth", "kGrowthFactor", lambda v: v),
    ("cap", "kBufferCap", lambda v: v),
    ("saturation", "kParseSaturation", lambda v: v),
]

# The sentences: (what, file, words around the number, how the words give it).
# Whitespace in the words matches any run of blanks, line feeds and comment
# leaders, as a sentence wraps.
SENTENCES = [
    ("cut", "include/kelvaro.h", r"the error's description cut to its first (\d+) characters", int),
    ("start", "include/kelvaro.h", r"The buffer starts at (the page size)", str),
    ("growth", "include/kelvaro.h", r"so the buffer then (\w+) and the whole file is read again", growth_value),
    ("growth", "include/kelvaro.h", r"It (\w+) up to \d+ [KMG]iB", growth_value),
    ("cap", "include/kelvaro.h", r"It \w+ up to (\d+ [KMG]iB)", size_value),
    ("cap", "include/kelvaro.h", r"it stands at (\d+ [KMG]iB)", size_value),
    ("saturation", "include/kelvaro.h", r"saturating at (\w+) when the digits exceed 64 bits",
     lambda w: LIMITS.get(w, w)),
    ("start", "README.md", r"It starts at (the page size), \w+", str),
    ("growth", "README.md", r"It starts at the page size, (\w+) when a file fills it", growth_value),
    ("cap", "README.md", r"when a file fills it, up to (\d+ [KMG]iB)", size_value),
    ("cap", "README.md", r"the process keeps about (\d+ [KMG]iB)", size_value),
    ("cut", "src/frame.h", r"Size of the bounded error text: at most (\d+) characters and a terminator", int),
    ("cap", "src/frame.h", r"up to kBufferCap: (\d+ [KMG]iB)", size_value),
]


def words_re(words):
    return re.sub(r"(\\ )+| +", r"(?:\\s|//|\\*)+", words)


def check():
    numbers = contract()
    problems, agreed = [], 0
    sources = src_text()
    everything = "\n".join(sources.values())
    for what, name, to_number in SRC_NAMES:
        try:
            value = to_number(constant(everything, name, "src/"))
        except (LookupError, ValueError) as e:
            problems.append("src/: %s" % e)
            continue
        if value != numbers[what]:
            problems.append("src/'s %s gives the %s %s; %s says %s"
                            % (name, what, show(value), NUMBERS, show(numbers[what])))
        agreed += 1
    for what, rel, words, to_number in SENTENCES:
        text = sources.get(rel) if rel.startswith("src/") else read(rel)
        if text is None:
            problems.append("%s is gone: the %s it stated is checked nowhere now" % (rel, what))
            continue
        found = list(re.finditer(words_re(words), text))
        if not found:
            problems.append("%s no longer says \"%s\": where it states the %s now, give lint/contract_numbers.py"
                            " the words around it" % (rel, words, what))
            continue
        for m in found:
            line = text.count("\n", 0, m.start(1)) + 1
            try:
                value = to_number(m.group(1))
            except (KeyError, ValueError):
                value = m.group(1)
            if value != numbers[what]:
                problems.append("%s:%d states the %s as %s; %s says %s"
                                % (rel, line, what, show(value) if not isinstance(value, str) or value == PAGE
                                   else value, NUMBERS, show(numbers[what])))
            agreed += 1
    for p in problems:
        print(p)
    if problems:
        print("a number of the contract changes in every place at once: CONTRIBUTING.md, "
              "\"Changing a number of the contract\"")
        return 1
    print("%d copies of the %d numbers of %s agree with it" % (agreed, len(numbers), NUMBERS))
    return 0


def words_of(n):
    ones = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
            "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
    tens = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
    if n < 20:
        return ones[n]
    if n < 100:
        return tens[n // 10]
    return None


def forbidden():
    """The numbers a fault's description may not name, derived from the contract's.

    The cut and its neighbours (one less, one more: the size with its
    terminator, and one past it), the usual page sizes and theirs, the cap and
    its doublings and halvings as digits and as shifts of 1, the log
    stand-in's buffer and its neighbours, the saturation value's digits and
    the count of its digits (and one less: the count that always fits), and
    the words of those counts; and any size in KiB, MiB or GiB.
    """
    n = contract()
    cut, cap, sat = n["cut"], n["cap"], n["saturation"]
    digits = set()
    for v in (cut - 1, cut, cut + 1, cut + 2):
        digits.add(str(v))
    for page in (4096, 16384, 65536):
        digits.update(str(page + d) for d in (-1, 0, 1))
        digits.update(str(page * 2 + d) for d in (0,))
    for k in (-2, -1, 0, 1, 2):
        digits.add(str(cap << k if k >= 0 else cap >> -k))
    m = re.search(r"char small\[(\d+)\]", read("hostlog/log.cpp"))
    if m:
        digits.update(str(int(m.group(1)) + d) for d in (-1, 0, 1))
    shift = cap.bit_length() - 1
    shifts = "|".join(str(s) for s in range(shift - 10, shift + 3))
    sat_digits = len(str(sat))
    count_words = {words_of(x) for x in (cut, cut + 1, sat_digits - 1, sat_digits)} - {None}
    alternation = "|".join(sorted(digits, key=lambda s: (-len(s), s)))
    parts = [
        r"\b(%s)\b" % alternation,
        r"[0-9][0-9,.]* ?[KMGT]i?B\b",
        r"<< ?(%s)\b" % shifts,
        r"\^ ?(%s|%d)\b" % (shifts, sat.bit_length()),
        str(sat)[:-1] + "[0-9]",
        r"\b(%d|%d) digits\b" % (sat_digits - 1, sat_digits),
        r"\b(%s)\b" % "|".join(sorted("[%s%s]%s" % (w[0].upper(), w[0], w[1:]) for w in count_words)),
    ]
    print("|".join(parts))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in ("check", "forbidden"):
        sys.exit(__doc__)
    sys.exit(check() if sys.argv[1] == "check" else forbidden())
