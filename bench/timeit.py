#!/usr/bin/env python3
"""timeit.py RUNS NAME 'COMMAND' [NAME 'COMMAND' ...]

Runs the commands (through sh) in turn, RUNS rounds, so that each meets the
same load on a shared machine; prints per command the best wall-clock and
the best CPU seconds (user + system of the command and its children), and
each wall-clock ratio against the first command."""
import os, subprocess, sys, time

runs = int(sys.argv[1])
pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
best = {name: [None, None] for name, _ in pairs}
for _ in range(runs):
    for name, cmd in pairs:
        t0 = time.perf_counter()
        p = subprocess.Popen(["sh", "-c", cmd], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: " + cmd)
        cpu = ru.ru_utime + ru.ru_stime
        b = best[name]
        b[0] = wall if b[0] is None else min(b[0], wall)
        b[1] = cpu if b[1] is None else min(b[1], cpu)
first = best[pairs[0][0]]
for name, _ in pairs:
    w, c = best[name]
    print(f"{name:24s} wall {w:7.3f} s  cpu {c:7.3f} s  "
          f"wall ratio {w / first[0]:.3f}  cpu ratio {c / first[1]:.3f}")
