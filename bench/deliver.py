#!/usr/bin/env python3
"""deliver.py BUILD MP2 WORK RUNS COUNT [PAGES]

Whole deliveries against the floor a station's own script would need. The
captures (the MP2 in RIFF with a cart chunk, as the receiver keeps them) are
served by rcvrsim on 127.0.0.1 and delivered by a running tvx-xfer as
wav44100hq; the floor converts the same MP2 from a local file with
`ffmpeg -i in.mp2 -af aresample=resampler=soxr -ar 44100 out.wav`, one file
after the other. Each round runs the floor, then the batch of COUNT captures
put on the receiver at once (timed until the last file is in the
destination), then one capture alone (from its arrival on the receiver,
which the watch stream reports as FWATCH-NEW, to its file in the
destination) and its stand-alone conversions. The best round of each is
kept. tvx-xfer's resident memory is sampled every 50 ms over the whole run.
With PAGES, each round also delivers a second batch while PAGES pages of
the web interface are open in chromium (bench/pages.mjs), to show what
watching costs."""
import os, signal, subprocess, sys, time

from wholeproc import Rss, fillstore, writecapture

build, mp2, work, runs, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
pages = int(sys.argv[6]) if len(sys.argv) > 6 else 0
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
xfer, sim = os.path.join(build, "tvx-xfer"), os.path.join(build, "tools/rcvrsim/rcvrsim")
store, data, dest, tmp = (os.path.join(work, d) for d in ("store", "data", "dest", "tmp"))
for d in (store, data, dest, tmp, os.path.join(work, "run"), os.path.join(work, "cfg")):
    os.makedirs(d, exist_ok=True)
env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "run"),
           XDG_CONFIG_HOME=os.path.join(work, "cfg"), TMPDIR=tmp)
for k in ("ProgramData", "ALLUSERSPROFILE", "TVX_ANSWERS"):
    env.pop(k, None)

# The capture, as the receiver keeps it, and the rest of its store.
frames = open(mp2, "rb").read()
capture = os.path.join(work, "capture.MP2")
writecapture(capture, frames, b"Benchmark", b"BENCH-001")
fillstore(root, store)

out = open(os.path.join(work, "rcvrsim.txt"), "w")
simp = subprocess.Popen([sim, "--root", store, "--port", "0", "--sn", "2001234", "--ping", "0"],
                        stdout=out, stderr=subprocess.STDOUT, env=env)
while "serving" not in open(os.path.join(work, "rcvrsim.txt")).read():
    time.sleep(0.05)
port = open(os.path.join(work, "rcvrsim.txt")).read().split("127.0.0.1:")[1].split()[0]
open(os.path.join(data, "tvx-xfer.conf"), "w").write("receiver_port = %s\nweb_listen = 127.0.0.1:0\n" % port)
os.chmod(os.path.join(data, "tvx-xfer.conf"), 0o600)
console = open(os.path.join(work, "console.txt"), "w")
xp = subprocess.Popen([xfer, "--data", data, "--console", "--sn", "2001234", "--ip", "127.0.0.1",
                       "--dest", dest], stdout=subprocess.DEVNULL, stderr=console, env=env)


def command(text):
    r = subprocess.run([xfer, "--data", data, "--command", text], env=env, capture_output=True,
                       text=True)
    if r.returncode != 0:
        sys.exit("command failed: %s: %s" % (text, r.stderr))
    return r.stdout


def until(cond, seconds, poll=0.005):
    end = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > end:
            sys.exit("timed out; see " + work)
        time.sleep(poll)


until(lambda: subprocess.run([xfer, "--data", data, "--command", "status"], env=env,
                             capture_output=True, text=True).stdout.find(" ok, ") >= 0, 60, 0.1)
command("Output type wav44100hq")
url = open(os.path.join(work, "console.txt")).read().split("web interface on ")[1].split()[0]
command("Option keepcart on")

sampler = Rss(xp.pid)
rss = sampler.samples  # (seconds since start, kB)
rssnow = sampler.now


def deliver(codes):
    """Puts captures on the receiver at once; seconds until the last is delivered."""
    for c in codes:
        command("Transfer time %s 00:00" % c)
    day = time.strftime("%m-%d-%y")
    names = ["%s_%s_01-01.MP2" % (c, day) for c in codes]
    for n in names:  # prepared under hidden names: only the renames below count
        os.link(capture, os.path.join(store, "." + n))
    t0 = time.monotonic()
    for n in names:
        os.rename(os.path.join(store, "." + n), os.path.join(store, n))
    outs = [os.path.join(dest, n[:-4] + ".wav") for n in names]
    until(lambda: all(os.path.exists(o) for o in outs), 600)
    t = time.monotonic() - t0
    for n, o in zip(names, outs):
        os.unlink(o)
        os.unlink(os.path.join(store, n))
    return t


def timed(cmd):
    t0 = time.monotonic()
    subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t0


floor1 = "ffmpeg -v error -y -i '%s' -af aresample=resampler=soxr -ar 44100 '%s/ff%%d.wav'" % (mp2, tmp)
ours1 = ("cp '%s' '%s/own.MP2' && '%s/tools/tvx-audio/tvx-audio' -q mp2wav '%s/own.MP2' && "
         "'%s/ssrc_hp' --rate 44100 '%s/own.wav' '%s/own44.wav'" % (capture, tmp, build, tmp, build,
                                                                     tmp, tmp))
best = {}


def keep(name, t):
    best[name] = min(best.get(name, t), t)


rsslog = []
for r in range(1, runs + 1):
    keep("floor", sum(timed(floor1 % i) for i in range(count)))
    for i in range(count):
        os.unlink(os.path.join(tmp, "ff%d.wav" % i))
    keep("batch", deliver(["B%d%02d_PGM3" % (r, i) for i in range(count)]))
    rsslog.append(rssnow())
    if pages:
        viewer = subprocess.Popen(["node", os.path.join(root, "bench/pages.mjs"), url, str(pages)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, TVX_BUILD=os.path.abspath(build)))
        if viewer.stdout.readline().strip() != "open":
            sys.exit("the pages did not open")
        keep("batch pages", deliver(["P%d%02d_PGM3" % (r, i) for i in range(count)]))
        viewer.stdin.close()
        viewer.wait()
    keep("one", deliver(["S%d01_PGM3" % r]))
    keep("floor one", timed(floor1 % 0))
    keep("own tools one", timed(ours1))
    for f in ("ff0.wav", "own.wav", "own44.wav"):
        os.unlink(os.path.join(tmp, f))
    print("round %d: floor %.2f s, batch %.2f s, one %.2f s, rss %d kB" %
          (r, best["floor"], best["batch"], best["one"], rssnow()), flush=True)

sampler.stop()
xp.send_signal(signal.SIGTERM)
xp.wait()
simp.send_signal(signal.SIGTERM)
simp.wait()
print("%d captures of %s MB each, best of %d rounds" % (count, round(len(frames) / 1e6, 1), runs))
print("batch: tvx-xfer %.2f s (download included) / floor %.2f s = %.3f" %
      (best["batch"], best["floor"], best["batch"] / best["floor"]))
print("one capture: FWATCH-NEW to delivered %.3f s / ffmpeg floor %.3f s = %.3f; "
      "/ tvx-audio mp2wav + ssrc_hp %.3f s = %.3f" %
      (best["one"], best["floor one"], best["one"] / best["floor one"], best["own tools one"],
       best["one"] / best["own tools one"]))
if pages:
    print("batch with %d pages of the web interface open: %.2f s / none open %.2f s = %.3f" %
          (pages, best["batch pages"], best["batch"], best["batch pages"] / best["batch"]))
deliveries = runs * (count * (2 if pages else 1) + 1)
print("tvx-xfer resident memory over %d deliveries: at the first sample %d kB, after each batch %s kB,"
      " peak %d kB" % (deliveries, rss[0][1], ", ".join(str(k) for k in rsslog),
                       max(k for _, k in rss)))
