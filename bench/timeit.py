#!/usr/bin/env python3
"""timeit.py RUNS CMD...: run CMD RUNS times; print the best wall-clock and
the best CPU seconds (user + system of the process and its children)."""
import os, subprocess, sys, time

runs = int(sys.argv[1])
best_wall = best_cpu = None
for _ in range(runs):
    t0 = time.perf_counter()
    p = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(sys.argv[2:]))
    cpu = ru.ru_utime + ru.ru_stime
    best_wall = wall if best_wall is None else min(best_wall, wall)
    best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
print(f"{best_wall:.4f} {best_cpu:.4f}")
