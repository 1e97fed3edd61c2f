# The loops of vm_bench.cpp in Python, for comparison: /usr/bin/python3 bench/vm_bench.py
import time
import tracemalloc


def best(f, runs):
    b = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        f()
        b = min(b, time.perf_counter() - t)
    return b * 1000


def loop():
    s = 0
    i = 0
    while i < 82000:
        s = s + i * 2
        i += 1
    return s


def fill():
    a = {}
    for i in range(100000):
        a[i] = i
    return a


def filllist():
    a = [0] * 100000
    for i in range(100000):
        a[i] = i
    return a


tracemalloc.start()
keep = fill()
_, peak = tracemalloc.get_traced_memory()
tracemalloc.stop()
print("loop      %.3f ms" % best(loop, 20))
print("fill dict %.3f ms  (%.0f KiB peak)" % (best(fill, 20), peak / 1024))
print("fill list %.3f ms" % best(filllist, 20))
