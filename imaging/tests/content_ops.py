#!/usr/bin/env python3
"""Lists each page's content operators of a PDF file as the content compiler keeps them.

Usage: content_ops.py FILE

The pages' content objects come from `qpdf --show-pages`, their decoded bytes from
`qpdf --show-object=N --filtered-stream-data`. The bytes are tokenised and normalised the way
the compiler writes them: pseudo-operators, BX, EX, BI, PS and unknown keywords dropped; F as f;
scn and SCN without a name as sc and SC; a path printed as its segments, then W or W*, then its
painting operator; painting without an open path, EMC at depth 0 and ET outside a text object
dropped; numbers as stored (32-bit floats, small integers). Prints "page N" before each page.
"""
import re
import struct
import subprocess
import sys

WHITE = b"\x00\t\n\x0c\r "
DELIM = b"()<>[]{}/%"

# name: (rule, signature)
TABLE = {
    "b": ("paint", 0x54), "B": ("paint", 0x14), "b*": ("paint", 0x58), "B*": ("paint", 0x18),
    "BDC": ("bdc", None), "BI": ("bi", None), "BMC": ("bmc", "L"), "BT": ("bt", None),
    "BX": ("bx", None), "c": ("seg", "ffffff"), "cs": ("gen", "L"), "CS": ("gen", "L"),
    "cm": ("gen", "ffffff"), "d": ("dash", "af"), "d0": ("gen", "ff"), "d1": ("gen", "ffffff"),
    "Do": ("gen", "X"), "DP": ("bdc", None), "EMC": ("emc", None), "ET": ("et", None),
    "EX": ("ex", None), "f": ("paint", 0x04), "f*": ("paint", 0x08), "F": ("paint", 0x04),
    "false": ("kw", None), "g": ("color", 1), "G": ("color", 1), "gs": ("gen", "L"),
    "h": ("seg", ""), "i": ("num", None), "ID": ("id", None), "j": ("gen", "2"), "J": ("gen", "2"),
    "k": ("color", 4), "K": ("color", 4), "l": ("seg", "ff"), "m": ("seg", "ff"),
    "M": ("num", None), "MP": ("gen", "L"), "n": ("paint", 0x80), "null": ("kw", None),
    "PS": ("ps", None), "q": ("save", None), "Q": ("save", None), "re": ("seg", "ffff"),
    "ri": ("gen", "L"), "rg": ("color", 3), "RG": ("color", 3), "s": ("paint", 0x50),
    "S": ("paint", 0x10), "sc": ("color", 0), "SC": ("color", 0), "scn": ("scn", None),
    "SCN": ("scn", None), "sh": ("gen", "L"), "Tc": ("gen", "f"), "Td": ("gen", "ff"),
    "TD": ("gen", "ff"), "Tf": ("gen", "Lf"), "Tj": ("show", None), "TJ": ("showarray", None),
    "TL": ("gen", "f"), "Tm": ("gen", "ffffff"), "Tr": ("gen", "9"), "true": ("kw", None),
    "Ts": ("gen", "f"), "Tw": ("gen", "f"), "Tz": ("gen", "f"), "T*": ("gen", ""),
    "v": ("seg", "ffff"), "w": ("num", None), "W": ("clip", None), "W*": ("clip", None),
    "y": ("seg", "ffff"), "'": ("show", None), '"': ("show", None), "[": ("mark", None),
    "]": ("endarray", None), "<<": ("mark", None), ">>": ("enddict", None),
}
PAINT_NAMES = {0x54: "b", 0x14: "B", 0x58: "b*", 0x18: "B*", 0x04: "f", 0x08: "f*", 0x50: "s",
               0x10: "S", 0x80: "n"}
OPERAND_MAKING = {"kw", "mark", "endarray", "enddict", "bi", "bx", "ex"}


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def real_text(value):
    return "%.9g" % f32(value)


def lexer_real(text):
    """The value the lexer gives a real: digits accumulated in a double, no exponent."""
    p = 0
    negative = False
    if text.startswith("-"):
        while p < len(text) and text[p] == "-":
            p += 1
        negative = True
    elif text.startswith("+"):
        p = 1
    value = 0.0
    while p < len(text) and text[p].isdigit():
        value = value * 10 + int(text[p])
        p += 1
    if p < len(text) and text[p] == ".":
        factor = 0.1
        p += 1
        while p < len(text) and text[p].isdigit():
            if text[p] != "0":
                value += int(text[p]) * factor
            factor /= 10
            p += 1
    return -value if negative else value


class Tokens:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def skip_white(self):
        d = self.data
        while self.pos < len(d):
            c = d[self.pos]
            if c in WHITE:
                self.pos += 1
            elif c == 0x25:  # comment
                while self.pos < len(d) and d[self.pos] not in b"\r\n":
                    self.pos += 1
            else:
                break

    def literal(self):
        d = self.data
        out = bytearray()
        depth = 1
        while True:
            c = d[self.pos]
            self.pos += 1
            if c == 0x28:
                depth += 1
            elif c == 0x29:
                depth -= 1
                if depth == 0:
                    return bytes(out)
            elif c == 0x0D:
                if self.pos < len(d) and d[self.pos] == 0x0A:
                    self.pos += 1
                c = 0x0A
            elif c == 0x5C:
                e = d[self.pos]
                self.pos += 1
                if e == 0x0D:
                    if self.pos < len(d) and d[self.pos] == 0x0A:
                        self.pos += 1
                    continue
                if e == 0x0A:
                    continue
                simple = {ord("n"): 10, ord("r"): 13, ord("t"): 9, ord("b"): 8, ord("f"): 12}
                if e in simple:
                    c = simple[e]
                elif 0x30 <= e <= 0x37:
                    value = e - 0x30
                    for _ in range(2):
                        if self.pos < len(d) and 0x30 <= d[self.pos] <= 0x37:
                            value = value * 8 + d[self.pos] - 0x30
                            self.pos += 1
                        else:
                            break
                    c = value & 0xFF
                else:
                    c = e
            out.append(c)

    def hexstring(self):
        d = self.data
        end = d.index(b">", self.pos)
        digits = re.sub(rb"[\x00\t\n\x0c\r ]", b"", d[self.pos:end])
        self.pos = end + 1
        if len(digits) % 2:
            digits += b"0"
        return bytes.fromhex(digits.decode())

    def next(self):
        """(kind, value): int, real, name, str, kw or None at the end."""
        self.skip_white()
        d = self.data
        if self.pos >= len(d):
            return None
        c = d[self.pos]
        self.pos += 1
        if c == 0x28:
            return ("str", self.literal())
        if c == 0x3C:
            if self.pos < len(d) and d[self.pos] == 0x3C:
                self.pos += 1
                self.after_token()
                return ("kw", "<<")
            return ("str", self.hexstring())
        if c in DELIM and c != 0x2F:
            if c == 0x3E and self.pos < len(d) and d[self.pos] == 0x3E:
                self.pos += 1
            text = ">>" if c == 0x3E and d[self.pos - 2:self.pos] == b">>" else chr(c)
            self.after_token()
            return ("kw", text)
        start = self.pos - 1
        while self.pos < len(d) and d[self.pos] not in WHITE and d[self.pos] not in DELIM:
            self.pos += 1
        raw = d[start:self.pos]
        self.after_token()
        if c == 0x2F:
            name = re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), raw[1:])
            return ("name", name.decode("latin-1"))
        text = raw.decode("latin-1")
        if re.fullmatch(r"[0-9+-]+", text):
            return ("int", int(text.lstrip("+") or "0"))
        if re.fullmatch(r"[0-9+.-]+", text):
            return ("real", lexer_real(text))
        return ("kw", text)

    def after_token(self):
        # White space after a token is consumed with it.
        if self.pos < len(self.data) and self.data[self.pos] in WHITE:
            self.pos += 1

    def skip_image(self):
        d = self.data
        i = self.pos
        while i < len(d):
            if (d[i] in WHITE and d[i + 1:i + 3] == b"EI"
                    and (i + 3 >= len(d) or d[i + 3] in WHITE)):
                self.pos = min(i + 4, len(d))
                return
            i += 1
        self.pos = len(d)


def fmt(value):
    kind, v = value
    if kind == "int":
        return str(v)
    if kind == "real":
        return real_text(v)
    if kind == "name":
        return "/" + v
    if kind == "str":
        return "<" + v.hex() + ">"
    if kind == "arr":
        return "[" + " ".join(fmt(e) for e in v) + "]"
    if kind == "kwv":
        return v
    if kind == "obj":
        return "<<>>"
    return "?"


def number(value):
    return real_text(float(value[1]))


class Page:
    def __init__(self):
        self.lines = []
        self.stack = []
        self.in_text = False
        self.depth = 0
        self.compat = []
        self.path = None
        self.clip = None
        self.names = []        # name vector, in number order
        self.numbers = {}      # name -> number
        self.start = 0         # names interned before the current operator's operands

    def intern(self, name):
        if name not in self.numbers:
            self.numbers[name] = len(self.names)
            self.names.append(name)
        return self.numbers[name]

    def is_new(self, name):
        number = self.numbers.get(name)
        return number == len(self.names) - 1 and number >= self.start

    def forget_newest(self):
        del self.numbers[self.names.pop()]

    def replace_tag(self, name, generic):
        if not self.is_new(name):
            return name
        self.forget_newest()
        self.intern(generic)
        return generic

    def above_mark(self):
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == "mark":
                return self.stack[i + 1:], i
        return self.stack[:], -1

    def close_path(self, flags):
        if self.path is None:
            return
        self.lines.extend(self.path)
        if self.clip:
            self.lines.append(self.clip)
        if flags:
            self.lines.append(PAINT_NAMES[flags])
        self.path = None
        self.clip = None

    def operator(self, op):
        rule, sig = TABLE[op]
        operands, mark = self.above_mark()
        line = None
        if rule == "kw":
            self.stack.append(("kwv", op))
        elif rule == "mark":
            self.stack.append(("mark", op))
        elif rule == "bi":
            self.stack.append(("mark", "BI"))
        elif rule == "bx":
            self.compat.append(len(self.stack))
        elif rule == "ex":
            self.compat.pop()
        elif rule == "endarray":
            if mark >= 0:
                self.stack[mark:] = [("arr", operands)]
        elif rule == "enddict":
            self.stack[mark:] = [("obj", None)]
        elif rule == "id":
            line = "ID"
        elif rule == "ps":
            pass
        elif rule == "seg":
            values = operands[len(operands) - len(sig):] if sig else []
            if self.path is None:
                self.path = []
            self.path.append(" ".join([number(v) for v in values] + [op]))
        elif rule == "paint":
            self.close_path(sig)
        elif rule == "clip":
            if op == "W":
                self.clip = "W"
            elif self.clip is None:
                self.clip = "W*"
        elif rule == "color":
            line = " ".join([number(v) for v in operands] + [op])
        elif rule == "scn":
            if operands[-1][0] == "name":
                line = " ".join([number(v) for v in operands[:-1]] + [fmt(operands[-1]), op])
            else:
                line = " ".join([number(v) for v in operands] + [op.lower()[:-1] if op == "scn" else "SC"])
        elif rule == "num":
            line = number(operands[-1]) + " " + op
        elif rule == "dash":
            array, phase = operands[-2], operands[-1]
            line = "[" + " ".join(number(e) for e in array[1]) + "] " + number(phase) + " d"
        elif rule == "bt":
            self.in_text = True
            line = "BT"
        elif rule == "et":
            if self.in_text:
                self.in_text = False
                line = "ET"
        elif rule == "show":
            if op == '"':
                line = " ".join([number(operands[-3]), number(operands[-2]), fmt(operands[-1]), op])
            else:
                line = fmt(operands[-1]) + " " + op
        elif rule == "showarray":
            line = fmt(operands[-1]) + " TJ"
        elif rule == "save":
            line = op
        elif rule == "bmc":
            tag = self.replace_tag(operands[-1][1], "GenericBMCTag")
            line = "/" + tag + " BMC"
            self.depth += 1
        elif rule == "bdc":
            tag, props = operands[-2], operands[-1]
            exempt = tag[0] == "name" and tag[1] in ("OC", "Span")
            keep = exempt or tag[0] == "str"
            if props[0] == "name" and not keep and not (tag == props) and self.is_new(props[1]):
                self.forget_newest()
            if tag[0] == "name" and not exempt:
                tag = ("name", self.replace_tag(tag[1], "GenericBDCTag"))
            line = fmt(tag) + (" " + fmt(props) if keep else "") + " " + op
            if op == "BDC":
                self.depth += 1
        elif rule == "emc":
            if self.depth > 0:
                self.depth -= 1
                line = "EMC"
        elif rule == "gen":
            values = operands[len(operands) - len(sig):] if sig else []
            parts = []
            for letter, v in zip(sig, values):
                if letter.isdigit():
                    parts.append(str(v[1]))
                elif letter in "LX":
                    parts.append(fmt(v))
                else:
                    parts.append(number(v))
            line = " ".join(parts + [op])
        if line is not None:
            self.lines.append(line)
        if rule not in OPERAND_MAKING:
            self.stack = []
            self.start = len(self.names)

    def unknown(self):
        if self.compat:
            del self.stack[self.compat[-1]:]
        else:
            self.stack = []
        self.start = len(self.names)
        self.close_path(0)

    def run(self, data):
        tokens = Tokens(data)
        while True:
            token = tokens.next()
            if token is None:
                return
            kind, value = token
            if kind == "name":
                self.intern(value)
                self.stack.append(token)
            elif kind != "kw":
                self.stack.append(token)
            elif value in TABLE:
                self.operator(value)
                if value == "ID":
                    tokens.skip_image()
            else:
                self.unknown()


def qpdf(*args):
    return subprocess.run(["qpdf", *args], check=False, capture_output=True).stdout


def main():
    path = sys.argv[1]
    pages = []
    for line in qpdf("--show-pages", path).decode().splitlines():
        if line.startswith("page "):
            pages.append([])
        elif re.fullmatch(r"\s+\d+ \d+ R", line):
            pages[-1].append(int(line.split()[0]))
    for number, objects in enumerate(pages):
        data = b"".join(qpdf("--show-object=%d" % n, "--filtered-stream-data", path)
                        for n in objects)
        page = Page()
        page.run(data)
        print("page %d" % number)
        for line in page.lines:
            print(line)


if __name__ == "__main__":
    main()
