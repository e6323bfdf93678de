# A plain, unoptimised rendering of the cut-path search, driven by the C
# library's own rand(), to check the library's draw order and results.
# Input (stdin, JSON): {"points": [[x, y], ...], "timeout_at_check": k or 0}
# Output (stdout, JSON): {"text": progress text, "order": [...], "result": 0 or 1}
import ctypes
import json
import math
import sys

INVALID = 2147483647
MAX_COST = 2147483646

libc = ctypes.CDLL("libc.so.6")
rand = libc.rand


def sat(v):
    return min(v, MAX_COST)


def scale(v):
    q = abs(v) // 100
    return q if v >= 0 else -q


def wdist(x1, y1, x2, y2):
    dx = x1 - x2
    dy = y1 - y2
    return int(math.sqrt(27.0 * dx * dx + dy * dy))


def main():
    req = json.load(sys.stdin)
    pts = req["points"]
    timeout_at = req.get("timeout_at_check", 0)
    n = len(pts)
    xs = [scale(p[0]) for p in pts]
    ys = [scale(p[1]) for p in pts]
    od = [wdist(xs[i], ys[i], 0, 0) for i in range(n)]
    D = [[wdist(xs[i], ys[i], xs[j], ys[j]) for j in range(n)] for i in range(n)]

    def before(p, q):
        if od[p] == 0:
            return False
        if od[q] == 0:
            return True
        if od[p] != od[q]:
            return od[p] < od[q]
        if xs[p] != xs[q]:
            return xs[p] < xs[q]
        return ys[p] < ys[q]

    s = 0
    e = 0
    for i in range(1, n):
        if before(i, s):
            s = i
        if before(e, i):
            e = i
    seed = sorted(range(n), key=lambda i: (od[i], xs[i], ys[i]))

    def tour_cost(t):
        order = t[0]
        if order[0] != s:
            t[1] = INVALID
            return INVALID
        cost = od[order[0]]
        m = len(order)
        for p in range(m):
            if p not in order:
                t[1] = INVALID
                return INVALID
            if p == m - 1:
                cost += D[order[m - 1]][0]
            else:
                cost += D[order[p]][order[p + 1]]
        if order[n - 1] != e:
            cost += 10000
        t[1] = sat(cost)
        return t[1]

    def exchange_pass(t):
        o = t[0]
        if n < 6:
            return
        for i in range(2, n - 3):
            a, b, c, d = o[i - 1], o[i], o[i + 1], o[i + 2]
            bef = D[a][b] + D[c][d]
            aft = D[a][c] + D[b][d]
            if aft < bef:
                t[1] = sat(t[1] + aft - bef)
                o[i], o[i + 1] = o[i + 1], o[i]

    def two_opt_move(i, j, t):
        o = t[0]
        m = len(o)
        lo, hi = min(i, j), max(i, j)
        if not lo + 1 < hi:
            return t[1]
        w = (hi + 1) % m
        removed = D[o[lo]][o[lo + 1]] + D[o[hi]][o[w]]
        added = D[o[lo]][o[hi]] + D[o[lo + 1]][o[w]]
        if added < removed:
            t[1] = sat(t[1] + added - removed)
            o[lo + 1:hi + 1] = o[lo + 1:hi + 1][::-1]
            if o[m - 1] != e:
                t[1] = sat(t[1] + 10000)
        return t[1]

    def two_opt_from(t, i):
        for j in range(i + 1, n):
            c = [list(t[0]), t[1]]
            two_opt_move(i, j, c)
            if c[1] < t[1]:
                t[0], t[1] = c[0], c[1]
                break
        return t[1]

    def two_opt_sweep(t):
        best = [list(t[0]), t[1]]
        work = [list(t[0]), t[1]]
        improved = False
        for i in range(1, n):
            r = two_opt_from(work, i)
            if r < best[1]:
                best = [list(work[0]), work[1]]
                improved = True
            else:
                work = [list(best[0]), best[1]]
        if improved:
            t[0], t[1] = best[0], best[1]

    def repair(a):
        res = [0] * n
        w = 0
        for i in range(n):
            if a[i] not in res[:w]:
                res[w] = a[i]
                w += 1
        for v in range(n):
            if v not in res:
                res[w] = v
                w += 1
        return res

    def segment(y, x, cut):
        ln = int((n - cut) * 0.3)
        m = cut + ln
        child = [0] * n
        for p in range(cut):
            child[p] = x[p]
        r = rand() % 2
        j = m
        for p in range(cut, m):
            child[p] = y[p] if r == 0 else y[j]
            j -= 1
        j = n - 2
        for p in range(m, n):
            child[p] = x[p] if r == 0 else x[j]
            j -= 1
        if rand() % 10 == 0:
            child[0] = s
            child[n - 1] = e
        return child

    def transplant(p, q):
        start = rand() % n
        r = rand() % 9
        ln = int((r / 10.0) * (n - start))
        child = list(p)
        if ln == 0:
            return child
        end = start + ln
        tp = sum(D[p[i]][p[i + 1]] for i in range(start, end))
        tq = sum(D[q[i]][q[i + 1]] for i in range(start, end))
        if tp < tq:
            return child
        seg = [0] * ln
        for i in range(start, end):
            if i != start and i != end - 1:
                seg[i - start] = q[i]
                if q[i] in child:
                    child.remove(q[i])
        a = child.index(q[start]) if q[start] in child else len(child)
        b = child.index(q[end]) if q[end] in child else len(child)
        if a < b:
            child[a:a] = seg
        else:
            child[b:b] = seg[::-1]
        return child

    def crossover(p1, p2, phase):
        cut = rand() % n
        if phase == 0:
            child = segment(p1[0], p2[0], cut)
        else:
            child = transplant(p1[0], p2[0])
        if rand() % 5 != 0:
            return child
        return repair(child)

    def mutate(t):
        i = rand() % n
        j = (rand() + i) % n
        r = rand() % 3
        if r == 0:
            t[0][:n] = seed
        else:
            t[0][i], t[0][j] = t[0][j], t[0][i]

    libc.srand(0)
    pop = [[[rand() % n for _ in range(n)], INVALID] for _ in range(20)]
    pop[0][0] = list(seed)
    best = tour_cost(pop[0])
    phase = 0
    result = 0
    out = []
    g = 0
    while True:
        g += 1
        for t in pop:
            tour_cost(t)
        pop.sort(key=lambda t: t[1])
        out.append("%3d: cost%4d\n" % (g, pop[0][1]))
        if g % 20 == 0:
            if timeout_at and g // 20 == timeout_at:
                result = 1
                pop[0][0][:n] = seed
                break
            if best > pop[0][1]:
                best = pop[0][1]
            else:
                if phase == 0:
                    exchange_pass(pop[0])
                else:
                    two_opt_sweep(pop[0])
                if not pop[0][1] < best:
                    if phase == 1:
                        break
                    phase = 1
        children = [[list(pop[0][0]), pop[0][1]]]
        t = 1
        while len(children) < 20:
            u = t - 1
            while u >= 0 and len(children) < 20:
                children.append([crossover(pop[t], pop[u], phase), INVALID])
                u -= 1
            t += 1
        pop = children
        for k in range(1, 20):
            if rand() % 50 == 0:
                mutate(pop[k])
    out.append("\n")
    final = pop[0]
    order = list(seed) if tour_cost(final) == INVALID else final[0][:n]
    json.dump({"text": "".join(out), "order": order, "result": result}, sys.stdout)


main()
