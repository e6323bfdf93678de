# A plain 2-opt tour under the cut-path cost, written apart from the library:
# start at the node nearest the origin, visit all, then the closing edge to
# input point 0, and 10000 more unless the farthest node (or the first node
# at the scaled origin) is last. Input: JSON list of [x, y]; output: JSON.
import json
import math
import sys


def scale(v):
    q = abs(v) // 100
    return q if v >= 0 else -q


def main():
    pts = json.load(sys.stdin)
    n = len(pts)
    xs = [scale(p[0]) for p in pts]
    ys = [scale(p[1]) for p in pts]

    def wd(i, x, y):
        dx = xs[i] - x
        dy = ys[i] - y
        return int(math.sqrt(27.0 * dx * dx + dy * dy))

    od = [wd(i, 0, 0) for i in range(n)]
    D = [[wd(i, xs[j], ys[j]) for j in range(n)] for i in range(n)]

    def key(i):
        # Nodes at the scaled origin rank after all others.
        return (od[i] == 0, od[i], xs[i], ys[i])

    start = min(range(n), key=lambda i: (key(i), i))
    end = max(range(n), key=lambda i: (key(i), -i))
    if od[end] == 0:
        end = min(i for i in range(n) if od[i] == 0)
    order = sorted(range(n), key=lambda i: (od[i], xs[i], ys[i], i))
    order.remove(start)
    order.insert(0, start)

    def tail(v):
        return D[v][0] + (0 if v == end else 10000)

    improved = True
    while improved:
        improved = False
        for i in range(1, n - 1):
            a = order[i - 1]
            Da = D[a]
            for j in range(i + 1, n):
                b = order[i]
                c = order[j]
                Db = D[b]
                if j < n - 1:
                    d = order[j + 1]
                    delta = Da[c] + Db[d] - Da[b] - D[c][d]
                else:
                    delta = Da[c] + tail(b) - Da[b] - tail(c)
                if delta < 0:
                    order[i:j + 1] = order[i:j + 1][::-1]
                    improved = True

    cost = od[order[0]] + sum(D[order[p]][order[p + 1]] for p in range(n - 1)) + tail(order[-1])
    json.dump({"order": order, "cost": cost}, sys.stdout)


main()
