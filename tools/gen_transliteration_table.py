#!/usr/bin/env python3
"""Builds the ASCII transliteration table of the folder-name derivation (one text per code point
U+0000 to U+FFFE) as a C++ source file.

Input: the data of Debian's libtext-unidecode-perl (/usr/share/perl5/Text/Unidecode/xNN.pm, one
file per block of 256 code points). The files are Perl, so perl itself evaluates them; nothing here
parses Perl. Unassigned code points keep the scheme's placeholder "[?]" (the package writes "[?] "
in the blocks it fills wholesale; the trailing space, which a folder name would turn into a hyphen,
is dropped). The surrogates U+D800 to U+DFFF are no characters and map to the empty text.

Output (written only when every check passes): a .cpp defining
  tarvin::utils::detail::kTransliterationPool    every distinct text once, concatenated
  tarvin::utils::detail::kTransliterationEntries one uint32 per code point: offset << 5 | length

Usage:
  tools/gen_transliteration_table.py --out FILE [--data DIR] [--perl PROGRAM]
Standard library and perl only.
"""

import argparse
import subprocess
import sys
from pathlib import Path

DEFAULT_DATA = Path("/usr/share/perl5")
TABLE_SIZE = 0xFFFF  # U+0000 .. U+FFFE
MAX_LENGTH = 31
PLACEHOLDER = b"[?]"
SURROGATES = range(0xD800, 0xE000)
# The table's shape: empty texts, one-character texts, distinct texts.
EMPTY_TEXTS = 3685
ONE_CHARACTER_TEXTS = 3539
DISTINCT_TEXTS = 14401

# Loads every block with the package's own loader context and prints each entry as hex, one a line.
DUMP = r"""
use strict; no warnings;
use Text::Unidecode ();
for my $bank (0..255) {
  my $file = sprintf("Text/Unidecode/x%02x.pm", $bank);
  my $path;
  for my $dir (@INC) { if (-f "$dir/$file") { $path = "$dir/$file"; last; } }
  defined $path or die "missing $file\n";
  $Text::Unidecode::Char[$bank] = undef;
  do $path or die "$path: $@ $!\n";
  my $table = $Text::Unidecode::Char[$bank];
  ref $table eq 'ARRAY' or die "$path: no table\n";
  for my $i (0..255) {
    my $v = $table->[$i];
    print defined $v ? (length $v ? unpack("H*", $v) : "-") : "-", "\n";
  }
}
"""

# Rows the derivation relies on (code point, text).
BINDING_ROWS = {
    0x0080: "EUR", 0x00A0: " ", 0x00A9: "(c)", 0x00BD: "1/2", 0x2014: "--", 0x2026: "...",
    0x20AC: "EUR", 0x2116: "", 0xFFFD: "", 0x4E2D: "Zhong ", 0x00E9: "e", 0x0141: "L",
    0x00DF: "ss", 0x00C6: "AE", 0x00DE: "Th", 0xAC00: "ga", 0x3042: "a",
}
RUSSIAN = [
    ("А", "A"), ("Б", "B"), ("В", "V"), ("Г", "G"), ("Д", "D"), ("Е", "E"), ("Ё", "Io"),
    ("Ж", "Zh"), ("З", "Z"), ("И", "I"), ("Й", "I"), ("К", "K"), ("Л", "L"), ("М", "M"),
    ("Н", "N"), ("О", "O"), ("П", "P"), ("Р", "R"), ("С", "S"), ("Т", "T"), ("У", "U"),
    ("Ф", "F"), ("Х", "Kh"), ("Ц", "Ts"), ("Ч", "Ch"), ("Ш", "Sh"), ("Щ", "Shch"), ("Ъ", ""),
    ("Ы", "Y"), ("Ь", "'"), ("Э", "E"), ("Ю", "Iu"), ("Я", "Ia"),
]


def fail(message):
    sys.exit(f"gen_transliteration_table: {message}")


def load(perl, data_dir):
    try:
        out = subprocess.run([perl, f"-I{data_dir}", "-e", DUMP], check=True,
                             capture_output=True).stdout
    except FileNotFoundError:
        fail("perl is not installed")
    except subprocess.CalledProcessError as error:
        fail(f"perl failed: {error.stderr.decode(errors='replace').strip()}")
    lines = out.decode("ascii").split("\n")
    if lines[-1] == "":
        lines.pop()
    if len(lines) != 65536:
        fail(f"expected 65536 entries, got {len(lines)}")
    entries = [b"" if line == "-" else bytes.fromhex(line) for line in lines[:TABLE_SIZE]]
    entries = [PLACEHOLDER if e == PLACEHOLDER + b" " else e for e in entries]
    for cp in SURROGATES:
        entries[cp] = b""
    return entries


def check(entries):
    for cp in range(0x80):
        if entries[cp] != bytes([cp]):
            fail(f"U+{cp:04X} does not map to itself")
    for cp, text in enumerate(entries):
        if len(text) > MAX_LENGTH:
            fail(f"U+{cp:04X} is {len(text)} characters long")
        if any(b > 0x7F for b in text):
            fail(f"U+{cp:04X} is not ASCII")
        if PLACEHOLDER in text and text != PLACEHOLDER:
            fail(f"U+{cp:04X} has the placeholder inside {text!r}")
    for cp, text in BINDING_ROWS.items():
        if entries[cp] != text.encode():
            fail(f"U+{cp:04X} maps to {entries[cp]!r}, expected {text!r}")
    for capital, text in RUSSIAN:
        for letter, expected in ((capital, text), (capital.lower(), text.lower())):
            if entries[ord(letter)] != expected.encode():
                fail(f"{letter} maps to {entries[ord(letter)]!r}, expected {expected!r}")
    shape = (sum(1 for t in entries if not t), sum(1 for t in entries if len(t) == 1),
             len(set(entries)))
    if shape != (EMPTY_TEXTS, ONE_CHARACTER_TEXTS, DISTINCT_TEXTS):
        fail(f"{shape[0]} empty, {shape[1]} one-character and {shape[2]} distinct texts, expected "
             f"{EMPTY_TEXTS}, {ONE_CHARACTER_TEXTS} and {DISTINCT_TEXTS}")
    longest = max(range(TABLE_SIZE), key=lambda cp: len(entries[cp]))
    if longest != 0xFDFD:
        fail(f"the longest text belongs to U+{longest:04X}, expected U+FDFD")


def cpp_string(data):
    # Hex escapes only, in short literals so that no escape runs into the next character.
    parts = []
    for start in range(0, len(data), 32):
        chunk = data[start:start + 32]
        parts.append('"' + "".join(f"\\x{b:02x}" for b in chunk) + '"')
    return "\n    ".join(parts)


def render(entries):
    pool = bytearray()
    offsets = {}
    # Longest first so that shorter texts can reuse a longer one's tail or head.
    for text in sorted(set(entries), key=lambda t: (-len(t), t)):
        if text in offsets:
            continue
        found = pool.find(text)
        if found < 0:
            found = len(pool)
            pool += text
        offsets[text] = found
    if len(pool) >= 1 << 27:
        fail("pool too large")
    packed = [offsets[t] << 5 | len(t) for t in entries]
    rows = []
    for start in range(0, len(packed), 8):
        rows.append("    " + ", ".join(f"0x{v:08x}u" for v in packed[start:start + 8]) + ",")
    return (
        "// Generated by tools/gen_transliteration_table.py from libtext-unidecode-perl; do not edit.\n"
        "#include <cstdint>\n\n"
        "namespace tarvin::utils::detail {\n\n"
        f"extern const char kTransliterationPool[{len(pool) + 1}];\n"
        f"extern const std::uint32_t kTransliterationEntries[{len(packed)}];\n\n"
        f"const char kTransliterationPool[{len(pool) + 1}] =\n    {cpp_string(bytes(pool))};\n\n"
        f"const std::uint32_t kTransliterationEntries[{len(packed)}] = {{\n"
        + "\n".join(rows)
        + "\n};\n\n}  // namespace tarvin::utils::detail\n"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--data", default=DEFAULT_DATA, type=Path)
    parser.add_argument("--perl", default="perl")
    args = parser.parse_args()
    entries = load(args.perl, args.data)
    check(entries)
    text = render(entries)
    args.out.parent.mkdir(parents=True, exist_ok=True)
    temp = args.out.with_suffix(args.out.suffix + ".tmp")
    temp.write_text(text, encoding="ascii")
    temp.replace(args.out)


if __name__ == "__main__":
    main()
