# k P on the curve over p with coefficient a through which the point passes (b never enters the
# formulas), in affine coordinates with Python's int. Input lines: p a x y k in hex; output
# lines: x y in hex, or "inf".
import sys


def add(P, Q, p, a):
    if P is None:
        return Q
    if Q is None:
        return P
    if P[0] == Q[0]:
        if (P[1] + Q[1]) % p == 0:
            return None
        s = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
    else:
        s = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
    x = (s * s - P[0] - Q[0]) % p
    return (x, (s * (P[0] - x) - P[1]) % p)


for line in sys.stdin:
    if not line.strip():
        continue
    p, a, x, y, k = (int(v, 16) for v in line.split())
    R, Q = None, (x, y)
    while k:
        if k & 1:
            R = add(R, Q, p, a)
        Q = add(Q, Q, p, a)
        k >>= 1
    print("inf" if R is None else "%x %x" % R)
