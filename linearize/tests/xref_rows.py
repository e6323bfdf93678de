"""Decodes every cross-reference stream of a PDF file by itself (zlib and the PNG Up predictor)
and prints one line per entry in use, as `qpdf --show-xref` does:
  "n/0: uncompressed; offset = x" or "n/0: compressed; stream = s, index = i"
then, per stream in file order, "W a b c" and "RUNS k" with its count of Index runs."""
import re
import sys
import zlib

data = open(sys.argv[1], "rb").read()
entries = {}
notes = []
for m in re.finditer(rb"(\d+) 0 obj\s*<<", data):
    start = m.end() - 2
    end = data.find(b"stream", start)
    if end < 0:
        continue
    head = data[start:end]
    if b"endobj" in head or not re.search(rb"/Type\s*/XRef", head):
        continue
    w = [int(x) for x in re.search(rb"/W\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s*\]", head).groups()]
    size = int(re.search(rb"/Size\s+(\d+)", head).group(1))
    index = re.search(rb"/Index\s*\[([\d\s]*)\]", head)
    runs = [int(x) for x in index.group(1).split()] if index else [0, size]
    length = int(re.search(rb"/Length\s+(\d+)", head).group(1))
    body = end + len(b"stream")
    if data[body:body + 2] == b"\r\n":
        body += 2
    else:
        body += 1
    raw = zlib.decompress(data[body:body + length])
    columns = sum(w)
    if b"/Predictor" in head:
        rows, previous = [], bytes(columns)
        for k in range(0, len(raw), columns + 1):
            kind, row = raw[k], raw[k + 1:k + 1 + columns]
            if kind != 2:
                sys.exit("predictor row type %d" % kind)
            row = bytes((a + b) & 0xFF for a, b in zip(row, previous))
            rows.append(row)
            previous = row
    else:
        rows = [raw[k:k + columns] for k in range(0, len(raw), columns)]
    notes.append("W %d %d %d" % tuple(w))
    notes.append("RUNS %d" % (len(runs) // 2))
    found = []
    r = 0
    for first, count in zip(runs[0::2], runs[1::2]):
        for n in range(first, first + count):
            row = rows[r]
            r += 1
            fields, at = [], 0
            for width in w:
                fields.append(int.from_bytes(row[at:at + width], "big") if width else 1)
                at += width
            found.append((n, fields))
    for n, (kind, a, b) in found:
        if kind == 1:
            entries[n] = "%d/%d: uncompressed; offset = %d" % (n, b, a)
        elif kind == 2:
            entries[n] = "%d/0: compressed; stream = %d, index = %d" % (n, a, b)
for n in sorted(entries):
    print(entries[n])
for note in notes:
    print(note)
