# Checks the toolkit's multi-precision results line by line with Python's int.
# Input lines: op, operands and the toolkit's results, all hex. Prints "ok N" or the mismatches.
import math
import sys


def mont_r(m):
    return 1 << (32 * ((m.bit_length() + 31) // 32))


def expected(op, x):
    if op == "add":
        return [x[0] + x[1]]
    if op == "sub":
        return [x[0] - x[1]]
    if op == "shl":
        return [x[0] << x[1]]
    if op == "shr":
        return [x[0] >> x[1]]
    if op == "mul":
        return [x[0] * x[1]]
    if op == "div":
        return list(divmod(x[0], x[1]))
    if op == "modword":
        return [x[0] % x[1]]
    if op == "gcd":
        return [math.gcd(x[0], x[1])]
    if op == "modadd":
        return [(x[0] + x[1]) % x[2]]
    if op == "modsub":
        return [(x[0] - x[1]) % x[2]]
    if op == "modmul":
        return [(x[0] * x[1]) % x[2]]
    if op == "modinv":
        return [pow(x[0], -1, x[1])]
    if op == "tomont":
        return [x[0] * mont_r(x[1]) % x[1]]
    if op == "frommont":
        return [x[0] * pow(mont_r(x[1]), -1, x[1]) % x[1]]
    if op == "montmul":
        return [x[0] * x[1] * pow(mont_r(x[2]), -1, x[2]) % x[2]]
    if op == "montsqr":
        return [x[0] * x[0] * pow(mont_r(x[1]), -1, x[1]) % x[1]]
    if op == "n0":
        return [(-pow(x[0], -1, 1 << 32)) % (1 << 32)]
    raise ValueError(op)


count = 0
bad = []
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    op, rest = parts[0], [int(p, 16) for p in parts[1:]]
    want = expected(op, rest)
    got = rest[len(rest) - len(want):]
    if got != want:
        bad.append("%s: want %s" % (line.strip(), " ".join("%x" % w for w in want)))
    count += 1
print("\n".join(bad) if bad else "ok %d" % count)
