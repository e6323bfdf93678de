"""Checks a saved file against its original: qpdf --check passes, every object value qpdf shows
is kept (stream encodings and object/xref streams aside), every stream's filtered data is the
same, and when the file ends in a cross-reference stream its rows (zlib, PNG Up) agree with
qpdf --show-xref.
Usage: check_saved.py ORIGINAL SAVED [PASSWORD]; prints "ok" or the first difference."""
import json
import re
import subprocess
import sys
import zlib

SKIP_KEYS = {"/Length", "/Filter", "/DecodeParms"}
PASSWORD = ["--password=" + sys.argv[3]] if len(sys.argv) > 3 else []


def dangling_to_null(value, known):
    # A reference to an object that is not there reads as null.
    if isinstance(value, str) and re.fullmatch(r"\d+ \d+ R", value):
        target = known.get("obj:" + value)
        return value if target is not None and target.get("value", 0) is not None else None
    if isinstance(value, list):
        return [dangling_to_null(v, known) for v in value]
    if isinstance(value, dict):
        return {k: dangling_to_null(v, known) for k, v in value.items()}
    return value


def stream_numbers(path):
    out = subprocess.run(["qpdf", *PASSWORD, "--json", "--json-key=qpdf", path], capture_output=True).stdout
    shown = json.loads(out)["qpdf"][1]
    numbers = []
    for key, value in shown.items():
        if key.startswith("obj:") and "stream" in value:
            if value["stream"]["dict"].get("/Type") in ("/ObjStm", "/XRef"):
                continue
            numbers.append(key[4:].split()[0])
    return numbers


def filtered(path, number):
    r = subprocess.run(["qpdf", *PASSWORD, "--show-object=" + number, "--filtered-stream-data", path],
                       capture_output=True)
    return r.returncode, r.stdout


def objects(path):
    out = subprocess.run(["qpdf", *PASSWORD, "--json", "--json-key=qpdf", path], capture_output=True).stdout
    result = {}
    shown = json.loads(out)["qpdf"][1]
    for key, value in shown.items():
        if key == "trailer":
            t = value.get("value") or value.get("stream", {}).get("dict", {})
            result[key] = {k: t.get(k) for k in ("/Root", "/Info", "/ID", "/Encrypt")}
        elif "stream" in value:
            d = {k: v for k, v in value["stream"]["dict"].items() if k not in SKIP_KEYS}
            if d.get("/Type") in ("/ObjStm", "/XRef"):
                continue
            result[key] = d
        else:
            result[key] = value.get("value")
    return {k: dangling_to_null(v, shown) for k, v in result.items()}


def xref_rows(data):
    start = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
    m = re.match(rb"\d+ \d+ obj<<(.*?)>>stream\r\n", data[start:], re.S)
    if not m:
        return None
    head = m.group(1)
    w = [int(x) for x in re.search(rb"/W\[(\d+) (\d+) (\d+)\]", head).groups()]
    length = int(re.search(rb"/Length (\d+)", head).group(1))
    size = int(re.search(rb"/Size (\d+)", head).group(1))
    idx = re.search(rb"/Index\[([\d ]+)\]", head)
    index = [int(x) for x in idx.group(1).split()] if idx else [0, size]
    raw = zlib.decompress(data[start + m.end(): start + m.end() + length])
    cols = sum(w)
    prev = bytes(cols)
    rows = []
    for i in range(0, len(raw), cols + 1):
        assert raw[i] == 2, "row predictor"
        row = bytes((a + b) & 0xFF for a, b in zip(raw[i + 1:i + 1 + cols], prev))
        prev = row
        fields, k = [], 0
        for width in w:
            fields.append(int.from_bytes(row[k:k + width], "big") if width else 0)
            k += width
        rows.append(fields)
    numbers = [n for s, c in zip(index[::2], index[1::2]) for n in range(s, s + c)]
    return w, "/Index" in head.decode("latin-1"), dict(zip(numbers, rows))


def main():
    original, saved = sys.argv[1], sys.argv[2]
    r = subprocess.run(["qpdf", *PASSWORD, "--check", saved], capture_output=True)
    if r.returncode != 0:
        print("qpdf --check:", r.stdout.decode()[-400:], r.stderr.decode()[-400:])
        return
    a, b = objects(original), objects(saved)
    for key, value in a.items():
        if b.get(key) != value:
            print("differs:", key, value, b.get(key))
            return
    for number in stream_numbers(original):
        if filtered(original, number) != filtered(saved, number):
            print("stream data differs:", number)
            return
    with open(saved, "rb") as f:
        data = f.read()
    rows = xref_rows(data)
    if rows is not None:
        w, has_index, table = rows
        shown = subprocess.run(["qpdf", *PASSWORD, "--show-xref", saved], capture_output=True).stdout.decode()
        for line in shown.splitlines():
            m = re.match(r"(\d+)/(\d+): uncompressed; offset = (\d+)", line)
            if m and table.get(int(m.group(1))) != [1, int(m.group(3)), int(m.group(2))]:
                print("row differs:", line, table.get(int(m.group(1))))
                return
            m = re.match(r"(\d+)/0: compressed; stream = (\d+), index = (\d+)", line)
            if m and table.get(int(m.group(1))) != [2, int(m.group(2)), int(m.group(3))]:
                print("row differs:", line, table.get(int(m.group(1))))
                return
        print("ok xref-stream W=%s index=%d" % (w, has_index))
        return
    print("ok")


main()
