#!/usr/bin/env python3
"""Prints, one line a page, what the content of each page of a PDF file paints, as qpdf decodes
the file: "paths images forms shadings postscript shows", the counts of painted paths (a
painting operator over a path that has more than a trailing moveto, a clip-only "n" excepted),
images (image XObjects and inline images), forms, shadings ("sh"), PostScript XObjects and
strings shown visibly (not empty, render mode other than 7). Forms are counted, not entered."""

import base64
import json
import re
import subprocess
import sys

DELIMITERS = b"()<>[]{}/%"
WHITE = b" \t\r\n\f\x00"
PAINT = {b"S", b"s", b"f", b"F", b"f*", b"B", b"B*", b"b", b"b*", b"n"}
SHOW = {b"Tj", b"TJ", b"'", b'"'}


def tokens(data):
    """Operands and operators of a content stream: ("op", bytes) or ("val", value); inline image
    data is skipped."""
    i, n = 0, len(data)
    while i < n:
        c = data[i:i + 1]
        if c in WHITE:
            i += 1
        elif c == b"%":
            while i < n and data[i:i + 1] not in b"\r\n":
                i += 1
        elif c == b"(":
            depth, j, out = 1, i + 1, bytearray()
            while j < n and depth:
                ch = data[j:j + 1]
                if ch == b"\\":
                    out += data[j:j + 2]
                    j += 2
                    continue
                depth += ch == b"("
                depth -= ch == b")"
                if depth:
                    out += ch
                j += 1
            yield ("str", bytes(out))
            i = j
        elif data[i:i + 2] == b"<<" or data[i:i + 2] == b">>":
            yield ("val", data[i:i + 2])
            i += 2
        elif c == b"<":
            j = data.index(b">", i)
            yield ("str", data[i + 1:j])
            i = j + 1
        elif c in b"[]{}":
            yield ("val", c)
            i += 1
        else:
            j = i + 1
            while j < n and data[j:j + 1] not in WHITE and data[j:j + 1] not in DELIMITERS:
                j += 1
            word = data[i:j]
            i = j
            if c == b"/" or re.fullmatch(rb"[+-]?(\d+\.?\d*|\.\d+)", word) or word in (
                    b"true", b"false", b"null"):
                yield ("val", word)
                continue
            yield ("op", word)
            if word == b"ID":
                # The data runs to an "EI" that white space delimits.
                m = re.compile(rb"\sEI(?=[\s]|$)").search(data, i + 1)
                i = m.end() if m else n


def count(data, xobject_subtypes):
    paths = images = forms = shadings = postscript = shows = 0
    segments = []
    clip = False
    mode_stack, mode = [], 0
    operands = []
    for kind, value in tokens(data):
        if kind != "op":
            operands.append((kind, value))
            continue
        op = value
        if op in (b"m",):
            if segments and segments[-1] == b"m":
                segments.pop()
            segments.append(b"m")
        elif op in (b"l", b"c", b"v", b"y", b"h", b"re"):
            segments.append(op)
        elif op in (b"W", b"W*"):
            clip = True
        elif op in PAINT:
            if segments and segments[-1] == b"m":
                segments.pop()
            if segments and not (op == b"n" and clip):
                paths += 1
            segments, clip = [], False
        elif op == b"q":
            mode_stack.append(mode)
        elif op == b"Q":
            mode = mode_stack.pop() if mode_stack else 0
        elif op == b"Tr" and operands:
            mode = int(float(operands[-1][1]))
        elif op in SHOW:
            shows += mode != 7 and any(k == "str" and v for k, v in operands)
        elif op == b"BI":
            images += 1
        elif op == b"sh":
            shadings += 1
        elif op == b"Do" and operands:
            subtype = xobject_subtypes.get(operands[-1][1].decode("latin-1"))
            images += subtype == "/Image"
            forms += subtype == "/Form"
            postscript += subtype == "/PS"
        operands = []
    return paths, images, forms, shadings, postscript, shows


def main():
    out = subprocess.run(["qpdf", "--json=2", "--json-stream-data=inline", "--decode-level=all",
                          "--json-key=pages", "--json-key=qpdf", sys.argv[1]],
                         capture_output=True, check=False).stdout
    doc = json.loads(out)
    objects = doc["qpdf"][1]

    def value(ref):
        while isinstance(ref, str) and ref.endswith(" R"):
            ref = objects.get("obj:" + ref, {}).get("value")
        return ref

    def stream(ref):
        return objects.get("obj:" + ref, {}).get("stream", {})

    for page in doc["pages"]:
        node = value(page["object"])
        resources = None
        while node and resources is None:
            resources = value(node.get("/Resources"))
            node = value(node.get("/Parent"))
        subtypes = {}
        for name, ref in (value((resources or {}).get("/XObject")) or {}).items():
            subtypes[name] = stream(ref).get("dict", {}).get("/Subtype") if isinstance(
                ref, str) else None
        data = b"\n".join(base64.b64decode(stream(ref).get("data", "")) for ref in page["contents"])
        print(*count(data, subtypes))


if __name__ == "__main__":
    main()
