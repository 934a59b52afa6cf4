#!/usr/bin/env python3
"""memory.py BUILD WORK [COUNT] [PAGES] [SECONDS]

tvx-xfer's whole-process resident memory over deliveries, without and then
with pages of the web interface open. rcvrsim on 127.0.0.1 serves captures
of SECONDS (default 20) of MP2; a running tvx-xfer delivers them as
wav44100hq. Three batches of COUNT (default 20) captures: the first with no
page open, the next two while PAGES (default 3) pages of the interface are
open in Debian's chromium (bench/pages.mjs), each with its event stream
showing the console, the activity and the progress live. VmRSS is read from
/proc every 50 ms; printed: at the first refresh, after each batch, and the
peak. The environment passes through to tvx-xfer (MALLOC_ARENA_MAX=16 shows
glibc's own arena limit on a 2-core machine)."""
import os, shutil, signal, subprocess, sys, time

from wholeproc import Rss, fillstore, writecapture

build, work = sys.argv[1], sys.argv[2]
count = int(sys.argv[3]) if len(sys.argv) > 3 else 20
pages = int(sys.argv[4]) if len(sys.argv) > 4 else 3
seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 20
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
xfer, sim = os.path.join(build, "tvx-xfer"), os.path.join(build, "tools/rcvrsim/rcvrsim")
shutil.rmtree(work, ignore_errors=True)
store, data, dest, tmp = (os.path.join(work, d) for d in ("store", "data", "dest", "tmp"))
for d in (store, data, dest, tmp, os.path.join(work, "run"), os.path.join(work, "cfg")):
    os.makedirs(d)
env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "run"),
           XDG_CONFIG_HOME=os.path.join(work, "cfg"), TMPDIR=tmp)
for k in ("ProgramData", "ALLUSERSPROFILE", "TVX_ANSWERS"):
    env.pop(k, None)

# The capture, as the receiver keeps it, and the rest of its store.
frames = subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=48000:duration=%d" % seconds, "-ac", "2",
                         "-c:a", "mp2", "-b:a", "256k", "-f", "mp2", "pipe:1"],
                        check=True, capture_output=True).stdout
capture = os.path.join(work, "capture.MP2")
writecapture(capture, frames, b"Memory")
fillstore(root, store)

simp = subprocess.Popen([sim, "--root", store, "--port", "0", "--sn", "2001234"],
                        stdout=open(os.path.join(work, "rcvrsim.txt"), "w"),
                        stderr=subprocess.STDOUT, env=env)
while "serving" not in open(os.path.join(work, "rcvrsim.txt")).read():
    time.sleep(0.05)
port = open(os.path.join(work, "rcvrsim.txt")).read().split("127.0.0.1:")[1].split()[0]
open(os.path.join(data, "tvx-xfer.conf"), "w").write(
    "receiver_port = %s\nweb_listen = 127.0.0.1:0\n" % port)
os.chmod(os.path.join(data, "tvx-xfer.conf"), 0o600)
consolef = os.path.join(work, "console.txt")
xp = subprocess.Popen([xfer, "--data", data, "--console", "--sn", "2001234", "--ip", "127.0.0.1",
                       "--dest", dest], stdout=subprocess.DEVNULL, stderr=open(consolef, "w"),
                      env=env)


def command(text):
    r = subprocess.run([xfer, "--data", data, "--command", text], env=env, capture_output=True,
                       text=True)
    return r.stdout


def until(cond, secs):
    end = time.monotonic() + secs
    while not cond():
        if time.monotonic() > end:
            sys.exit("timed out; see " + work)
        time.sleep(0.05)


until(lambda: " ok, " in command("status"), 60)
command("Output type wav44100hq")
url = open(consolef).read().split("web interface on ")[1].split()[0]

sampler = Rss(xp.pid)
until(lambda: sampler.samples, 5)
first = sampler.now()


def deliver(prefix):
    codes = ["%s%02d_PGM3" % (prefix, i) for i in range(count)]
    for c in codes:
        command("Transfer time %s 00:00" % c)
    day = time.strftime("%m-%d-%y")
    names = ["%s_%s_01-01.MP2" % (c, day) for c in codes]
    for n in names:
        os.link(capture, os.path.join(store, "." + n))
    for n in names:
        os.rename(os.path.join(store, "." + n), os.path.join(store, n))
    outs = [os.path.join(dest, n[:-4] + ".wav") for n in names]
    until(lambda: all(os.path.exists(o) for o in outs), 600)
    for n, o in zip(names, outs):
        os.unlink(o)
        os.unlink(os.path.join(store, n))
    time.sleep(1)  # the last file's lines reach the pages
    return sampler.now()


after = [deliver("A1")]
viewer = subprocess.Popen(["node", os.path.join(root, "bench/pages.mjs"), url, str(pages)],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                          env=dict(os.environ, TVX_BUILD=os.path.abspath(build)))
if viewer.stdout.readline().strip() != "open":
    sys.exit("the pages did not open")
after.append(deliver("B1"))
after.append(deliver("C1"))
viewer.stdin.close()
viewer.wait()
sampler.stop()
threads = len(os.listdir("/proc/%d/task" % xp.pid))
xp.send_signal(signal.SIGTERM)
xp.wait()
simp.send_signal(signal.SIGTERM)
simp.wait()
print("MALLOC_ARENA_MAX=%s: %d deliveries of %d s captures; resident memory %.1f MB after the "
      "first refresh, %.1f MB after %d without pages, %.1f / %.1f MB after each %d with %d pages "
      "open, peak %.1f MB; %d threads at the end" %
      (os.environ.get("MALLOC_ARENA_MAX", "(unset)"), 3 * count, seconds, first / 1024,
       after[0] / 1024, count, after[1] / 1024, after[2] / 1024, count, pages,
       max(k for _, k in sampler.samples) / 1024,
       threads))
