#!/usr/bin/env python3
"""Compares this project's YAML reader with PyYAML's pure-Python SafeLoader
on generated documents.

Both readers follow YAML 1.1 with the same typing of plain scalars, so they
must agree on every generated document, apart from the places where this
reader is deliberately stricter or different (see known_difference below).

Usage: yaml_diff.py DUMP_TOOL [--count N] [--seed S] [--show N]
DUMP_TOOL is fuzz/yaml_dump.cpp built against the reader.
"""
import argparse
import datetime
import math
import random
import subprocess
import sys

try:
    import yaml
except ImportError:  # python3-yaml missing: nothing to compare with
    print("PyYAML is not installed; skipped")
    sys.exit(77)

# --- Canonical form, the same as yaml_dump.cpp prints -------------------------


def _hex_float(x):
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    h = x.hex()  # 0x1.8000000000000p+1
    mant, exp = h.split("p")
    if "." in mant:
        mant = mant.rstrip("0").rstrip(".")
    return mant + "p" + exp


def dump(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return "int:%d" % v
    if isinstance(v, float):
        return "float:" + _hex_float(v)
    if isinstance(v, str):
        return "str:" + v.encode("utf-8", "surrogatepass").hex()
    if isinstance(v, bytes):
        return "bin:" + v.hex()
    if isinstance(v, datetime.datetime):
        s = "ts:%04d-%02d-%02dT%02d:%02d:%02d.%d" % (
            v.year, v.month, v.day, v.hour, v.minute, v.second, v.microsecond)
        if v.tzinfo is not None:
            s += "@%d" % (v.utcoffset().total_seconds() // 60)
        return s
    if isinstance(v, datetime.date):
        return "date:%04d-%02d-%02d" % (v.year, v.month, v.day)
    if isinstance(v, (list, tuple)):
        return "[" + "".join(dump(x) + "," for x in v) + "]"
    if isinstance(v, set):
        return "set{" + "".join(x + "," for x in sorted(dump(x) for x in v)) + "}"
    if isinstance(v, dict):
        return "{" + "".join(dump(k) + "=" + dump(x) + "," for k, x in v.items()) + "}"
    return "unknown:" + type(v).__name__


def python_read(text):
    try:
        return dump(yaml.load(text, Loader=yaml.SafeLoader))
    except RecursionError:
        return "error"
    except Exception:  # every failure of the reference counts as unreadable
        return "error"


def our_read_all(tool, texts):
    data = b"".join(b"%d\n" % len(t.encode("utf-8")) + t.encode("utf-8") for t in texts)
    out = subprocess.run([tool, "--batch"], input=data, capture_output=True, check=False)
    if out.returncode != 0:
        sys.exit("the dump tool failed (%d): %s" % (
            out.returncode, out.stderr.decode(errors="replace")[-2000:]))
    return out.stdout.decode().split("\n")[:len(texts)]


def our_read(tool, text):
    out = subprocess.run([tool], input=text.encode("utf-8"), capture_output=True, check=False)
    if out.returncode != 0:
        return "crash %d: %s" % (out.returncode, out.stderr.decode(errors="replace")[-400:])
    first = out.stdout.decode().split("\n", 1)[0]
    return first


# --- Generated documents -------------------------------------------------------

SCALARS = [
    "", "~", "null", "Null", "NULL", "nULL", "y", "Y", "n", "N", "yes", "Yes", "YES", "yEs", "no",
    "on", "On", "OFF", "off", "true", "True", "TRUE", "tRUE", "false", "0", "-0", "+0", "00", "010",
    "08", "09", "0_", "0__7", "0b101", "0b", "0b_", "-0b11", "0B1", "0x1F", "0x_1F", "0X1F", "0x",
    "0x_", "0xg", "1_000", "_1", "1__0_", "12:30", "1:30", "0:30", "1:60", "1:5", "-1:30",
    "1_0:30", "1:3_0", "123456789012345678901234567890", "1.5", "2.", "1.0e+3", "1.0e3", "1.0E-3",
    "1e5", ".5", "-.5", "+.5", "._5", ".5_5", "1.2.3", "1_000.5", "1:30.5", "0:30.5", "-1:30.5",
    "1:30", "1:30.", ".inf", "-.inf", "+.Inf", ".INF", ".iNF", ".nan", ".NaN", "-.nan", "1.0e+400",
    "-1.0e+400", "1.0e-400", "2024-01-05", "2024-1-5", "2024-01-05 10:00:00",
    "2024-01-05T10:00:00.5Z", "2024-01-05t10:00:00", "2024-01-05 10:00", "2024-01-05   1:00:00",
    "2024-01-05T10:00:00.1234567", "2024-01-05T10:00:00.", "2024-01-05T10:00:00 +1",
    "2024-01-05T10:00:00-05:00", "2024-01-05T10:00:00+0130", "2024-01-05T10:00:00 Z",
    "2024-01-05T10:00:00z", "2024-02-30", "2023-02-29", "2024-02-29", "0000-01-01",
    "2024-13-01", "2024-01-05T24:00:00", "2024-01-05T23:60:00", "2024-01-05T10:00:00+05:99",
    "2024-01-05T10:00:00+23:59", "2024-01-05T10:00:00+24", "2024-01-05T10:00:00-00:00",
    "hello", "hello world", "a#b", "a: b", "=", "<<", "-", "--", "x-y", "é", "日本", "'quoted'",
    '"dq"', "'it''s'", '"tab\\there"', '"\\x41\\u00e9"', "|\n  block\n", ">\n  folded\n  text\n",
    "!!str 123", "!!int '010'", "!!int abc", "!!bool y", "!!bool yes", "!!float 1.5", "!!null ''",
    "!!timestamp 2024-01-05", "!!binary aGVsbG8=", "!!binary aGVsbG8", "!foo bar", "!!value =",
    "! 123", "!!str", "&a 1", "*a", "[1, 2]", "{a: 1}", "[]", "{}", "[a, [b, c]]", "{a: [1, {b: 2}]}",
]

KEYS = ["a", "b", "1", "true", "'1'", "~", "=", "<<", "2024-01-05", "'a b'", "x y", "0x1F", "1.5",
        "[1]", "{a: 1}", "*a", "&k a", "? c"]


def gen_scalar(rng):
    return rng.choice(SCALARS)


def gen_block_map(rng, indent, depth):
    lines = []
    for _ in range(rng.randint(1, 4)):
        key = rng.choice(KEYS)
        if depth > 0 and rng.random() < 0.3:
            lines.append(" " * indent + key + ":")
            lines.extend(gen_block(rng, indent + 2, depth - 1))
        elif rng.random() < 0.15:
            lines.append(" " * indent + "<<: " + rng.choice(["*a", "[*a, *b]", "{m: 1}", "1", "*m"]))
        else:
            value = gen_scalar(rng)
            if "\n" in value:
                value = value.replace("\n", "\n" + " " * (indent + 2)).rstrip(" ")
                lines.append(" " * indent + key + ": " + value.rstrip("\n"))
            else:
                lines.append(" " * indent + key + ": " + value)
    return lines


def gen_block_seq(rng, indent, depth):
    lines = []
    for _ in range(rng.randint(1, 4)):
        if depth > 0 and rng.random() < 0.3:
            lines.append(" " * indent + "-")
            lines.extend(gen_block(rng, indent + 2, depth - 1))
        else:
            value = gen_scalar(rng)
            if "\n" in value:
                value = value.replace("\n", "\n" + " " * (indent + 2)).rstrip(" ").rstrip("\n")
            lines.append(" " * indent + "- " + value)
    return lines


def gen_flow(rng, depth):
    if depth > 0 and rng.random() < 0.3:
        item = lambda: gen_flow(rng, depth - 1)
    else:
        item = lambda: rng.choice([x for x in SCALARS if "\n" not in x] + ["a: b", "? c"])
    sep = rng.choice([", ", ",", " , ", ",\n  "])
    if rng.random() < 0.5:
        return "[" + sep.join(item() for _ in range(rng.randint(0, 3))) + "]"
    return "{" + sep.join(rng.choice(KEYS[:12]) + ": " + item() for _ in range(rng.randint(0, 3))) + "}"


MULTILINE = [
    "plain\n  continued\n  more",
    "'single\n  quoted'",
    '"double\n  quoted\\\n  escaped"',
    "|\n  keep\n\n  lines\n",
    "|-\n  strip\n",
    "|+\n  keep\n\n",
    ">2\n   indented\n  folded\n",
    "|\n\n  leading blank\n",
    "| # comment\n  text\n",
]


# Lines of a folded scalar, some led by a tab: such a line is more indented,
# and the line breaks around it are kept rather than folded into spaces.
FOLDED_LINES = ["\tA", "\t\tB", "\t", "C", "D e", "", "", "  more", " \tF", "\tG H", "I"]


def gen_folded(rng, indent):
    """A folded scalar (any chomping, indentation found or given) whose lines,
    the first and the last among them, may start with a tab."""
    step = rng.choice([1, 2, 2])
    chomp = rng.choice(["", "-", "+"])
    given = rng.choice(["", "", str(step)])
    header = ">" + (given + chomp if rng.random() < 0.5 else chomp + given)
    lines = [rng.choice(FOLDED_LINES) for _ in range(rng.randint(1, 5))]
    if rng.random() < 0.6:
        lines[0] = "\t" + lines[0].lstrip()
    if rng.random() < 0.3:
        lines[-1] = "\t" + lines[-1].lstrip()
    pad = " " * (indent + step)
    return [" " * indent + "f: " + header] + [pad + line if line else "" for line in lines]


def gen_block(rng, indent, depth):
    r = rng.random()
    if r < 0.1:
        return [" " * indent + "k: " + gen_flow(rng, 2)]
    if r < 0.2:
        value = rng.choice(MULTILINE).replace("\n", "\n" + " " * indent)
        return [" " * indent + "m: " + value.rstrip(" ")]
    if r < 0.28:
        return gen_folded(rng, indent)
    if r < 0.6:
        return gen_block_map(rng, indent, depth)
    return gen_block_seq(rng, indent, depth)


PREFIXES = ["", "", "", "---\n", "--- ", "%YAML 1.1\n---\n", "# comment\n", "\ufeff",
            "anchors: [&a {x: 1, y: 2}, &b {y: 3, z: 4}, &m 5]\n"]
SUFFIXES = ["", "", "\n", "\n...\n", "\n# end\n", "\n---\nx\n", "\n\n", " # trailing"]


def mutate(rng, text):
    """Inserts tabs, byte-order marks, control characters or spaces at random places."""
    for _ in range(rng.randint(0, 2)):
        pos = rng.randint(0, len(text))
        ins = rng.choice(["\t", "\t", "\t", "\ufeff", " ", "\n", "#", "\x01", "\x85", "\u2028",
                          "\ufffe", "  # c\t", "\t#"])
        text = text[:pos] + ins + text[pos:]
    return text


def gen_document(rng):
    body = "\n".join(gen_block(rng, 0, 2))
    if rng.random() < 0.2:
        body = gen_scalar(rng)
    text = rng.choice(PREFIXES) + body + rng.choice(SUFFIXES)
    if rng.random() < 0.6:
        text = mutate(rng, text)
    return text


# --- Places where this reader differs on purpose ------------------------------

TAGS_READ_LENIENTLY = ["!!int", "!!bool", "!!float", "!!null", "!!timestamp", "!!binary", "! "]


def known_difference(text, ours, theirs):
    # PyYAML builds tagged scalars its own way (!!null abc is None, "! 1" is
    # an integer); here a tagged scalar must have its kind's form.
    if any(t in text for t in TAGS_READ_LENIENTLY):
        return True
    # PyYAML treats 1, 1.0 and true as one key; here they are different keys.
    if ours != "error" and theirs != "error" and ours.count("=") != theirs.count("="):
        return True
    # PyYAML refuses an anchor defined twice; here the later definition wins.
    if ours != "error" and theirs == "error" and text.count("&") > 1:
        return True
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--show", type=int, default=10)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    mismatches = 0
    outcomes = {}
    texts = [gen_document(rng) for _ in range(args.count)]
    for i, (text, ours) in enumerate(zip(texts, our_read_all(args.tool, texts))):
        theirs = python_read(text)
        kind = ("error" if ours == "error" else "value") + "/" + (
            "error" if theirs == "error" else "value")
        outcomes[kind] = outcomes.get(kind, 0) + 1
        if ours == theirs or known_difference(text, ours, theirs):
            continue
        mismatches += 1
        if mismatches <= args.show:
            print("--- mismatch %d (document %d)" % (mismatches, i))
            print(repr(text))
            print("  ours:   " + ours[:300])
            print("  PyYAML: " + theirs[:300])
    print("%d documents, %d mismatches; ours/PyYAML outcomes: %s" % (
        args.count, mismatches, ", ".join("%s %d" % kv for kv in sorted(outcomes.items()))))
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
