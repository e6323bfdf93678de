"""A small CFF assembler for tests: lays out a CFF program from raw DICT entries, including
programs that fontTools will not write (reserved operators, bad headers, odd INDEXes).

DICT entries are (operands, operator) pairs. An operand is an int (encodeIntCFF), a float
(encodeFloat), bytes (copied as they stand) or the name of a place the assembler fills in:
"CharStrings", "charset", "Encoding", "FDSelect", "FDArray", "Subrs" (as 5-byte integers). An
operator is an int, a pair (12, n) or bytes. Charstrings are bytes or fontTools T2 programs
(charstrings=None leaves the CharStrings INDEX out).

    build(top=[...], private=[...], charstrings=[...], strings=[...], ...) -> bytes
    otto(cff, tables={...}) -> an OTTO sfnt holding the CFF and the extra tables

Run as a script, it reads the keyword arguments as a Python literal on stdin and writes the
program's bytes in hex on stdout.
"""
import struct
import sys

from fontTools.misc.psCharStrings import T2CharString, encodeFloat, encodeIntCFF

PLACES = ("CharStrings", "charset", "Encoding", "FDSelect", "FDArray", "Subrs")


def _fixed(value):
    return bytes([29]) + struct.pack(">l", value)


def _operator(op):
    if isinstance(op, bytes):
        return op
    if isinstance(op, tuple):
        return bytes(op)
    return bytes([op])


def encode_dict(entries, places=None):
    places = places or {}
    out = b""
    for operands, op in entries:
        for v in operands:
            if isinstance(v, bytes):
                out += v
            elif isinstance(v, str):
                out += _fixed(places.get(v, 0))
            elif isinstance(v, float):
                out += encodeFloat(v)
            else:
                out += encodeIntCFF(v)
        out += _operator(op)
    return out


def index(items, off_size=None, first=1, count=None):
    """An INDEX; off_size, first (the first offset) and count may be forced to wrong values."""
    items = list(items)
    n = len(items) if count is None else count
    if n == 0 and not items:
        return struct.pack(">H", 0)
    offsets = [first]
    for item in items:
        offsets.append(offsets[-1] + len(item))
    size = off_size if off_size is not None else max(1, (offsets[-1].bit_length() + 7) // 8)
    width = min(max(size, 1), 4)
    out = struct.pack(">HB", n, size)
    for o in offsets:
        out += o.to_bytes(width, "big")
    return out + b"".join(items)


def _charstring(c):
    if isinstance(c, bytes):
        return c
    cs = T2CharString(program=list(c))
    cs.compile()
    return cs.bytecode


def _private(entries, subrs, places):
    """A Private DICT followed by its Subrs; the Subrs offset counts from the DICT."""
    entries = list(entries)
    if subrs is not None:
        entries.append((["Subrs"], 19))
    body = encode_dict(entries, places)
    local = dict(places, Subrs=len(body))
    body = encode_dict(entries, local)
    if subrs is not None:
        body += index([_charstring(s) for s in subrs])
    return body, len(encode_dict(entries, local))


DEFAULT_PRIVATE = [([-20, 20], 6)]  # BlueValues [-20 0]


def build(top=(), private=DEFAULT_PRIVATE, charstrings=(("endchar",),), strings=(), gsubrs=(),
          subrs=None, names=("Test",), charset=None, encoding=None, fdselect=None, fdarray=None,
          header=(1, 0, 4, 4), indexes=None, private_size=None):
    """Assembles a CFF. private: a list of entries (None: no Private DICT); fdarray: a list of
    (font DICT entries, Private entries, Subrs or None) making the font CID-keyed (top must then
    hold ROS); indexes: per INDEX ("names", "top", "strings", "gsubrs", "charstrings",
    "fdarray") keyword arguments for index()."""
    indexes = indexes or {}
    charstrings = None if charstrings is None else [_charstring(c) for c in charstrings]
    strings = [s.encode("latin-1") if isinstance(s, str) else s for s in strings]
    names = [s.encode("latin-1") if isinstance(s, str) else s for s in names]

    def layout(places):
        entries = list(top)
        if charset is not None:
            entries.append((["charset"], 15))
        if encoding is not None:
            entries.append((["Encoding"], 16))
        if fdarray is not None:
            entries.append((["FDArray"], (12, 36)))
        if fdselect is not None:
            entries.append((["FDSelect"], (12, 37)))
        if charstrings is not None:
            entries.append((["CharStrings"], 17))
        privates = []
        if fdarray is None and private is not None:
            body, size = _private(private, subrs, places)
            privates.append(body)
            entries.append(([private_size if private_size is not None else size,
                             _fixed(places.get("Private0", 0))], 18))
        head = bytes(header)
        out = head
        out += index(names, **indexes.get("names", {}))
        top_dict = encode_dict(entries, places)
        out += index([top_dict], **indexes.get("top", {}))
        out += index(strings, **indexes.get("strings", {}))
        out += index([_charstring(g) for g in gsubrs], **indexes.get("gsubrs", {}))
        found = {}
        for name, data in (("charset", charset), ("Encoding", encoding), ("FDSelect", fdselect)):
            if data is not None and not isinstance(data, int):
                found[name] = len(out)
                out += data
            elif isinstance(data, int):
                found[name] = data
        if charstrings is not None:
            found["CharStrings"] = len(out)
            out += index(charstrings, **indexes.get("charstrings", {}))
        if fdarray is not None:
            fd_bodies = []
            for i, (fd_entries, fd_private, fd_subrs) in enumerate(fdarray):
                body, size = _private(fd_private, fd_subrs, places)
                privates.append(body)
                fd_bodies.append(encode_dict(
                    list(fd_entries) + [([size, _fixed(places.get("Private%d" % i, 0))], 18)], places))
            found["FDArray"] = len(out)
            out += index(fd_bodies, **indexes.get("fdarray", {}))
        for i, body in enumerate(privates):
            found["Private%d" % i] = len(out)
            out += body
        return out, found

    places = {}
    for _ in range(3):  # sizes settle once every place has its 5-byte form
        out, found = layout(places)
        if found == places:
            break
        places = found
    return out


def otto(cff, tables=None, version=b"OTTO"):
    """An sfnt of the given version holding the CFF and further tables {tag: bytes}."""
    tables = dict(tables or {})
    if cff is not None:
        tables["CFF "] = cff
    tags = sorted(tables)
    n = len(tags)
    out = version + struct.pack(">HHHH", n, 16, 0, 0)
    offset = 12 + 16 * n
    body = b""
    for tag in tags:
        data = tables[tag]
        out += tag.encode("latin-1") + struct.pack(">LLL", 0, offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


if __name__ == "__main__":
    import ast
    kwargs = ast.literal_eval(sys.stdin.read())
    wrap = kwargs.pop("otto", None)
    data = build(**kwargs)
    if wrap is not None:
        data = otto(data, {k: bytes(v) for k, v in wrap.items()})
    sys.stdout.write(data.hex() + "\n")
