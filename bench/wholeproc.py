"""Helpers of the whole-process benchmarks: a capture as the receiver keeps
it, the store rcvrsim serves it from, and a process's resident memory."""
import os, shutil, struct, threading, time


def writecapture(path, frames, title, cutid=b""):
    """RIFF/WAVE, a 1024-byte cart chunk (title, cut id), the frames as "data"."""
    cart = bytearray(1024)
    cart[0:4] = b"0101"
    cart[4:4 + len(title)] = title
    cart[132:132 + len(cutid)] = cutid
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + 1024 + 8 + len(frames)) + b"WAVE")
        f.write(b"cart" + struct.pack("<I", 1024) + bytes(cart))
        f.write(b"data" + struct.pack("<I", len(frames)) + frames)


def fillstore(root, store):
    """What the receiver holds besides captures: its lists and some notes to stations."""
    for n in ("PLAYLIST9.TXT", "BASELIST.TXT", "LIVECARTINFO.TXT", "QUETIMES.BIN"):
        shutil.copy(os.path.join(root, "tools/rcvrsim/fixtures", n), store)
    for i in range(4):
        open(os.path.join(store, "NOTE%d.TXT" % i), "w").write("note to stations\r\n")


class Rss:
    """VmRSS of a process every 50 ms, on a thread of its own: samples holds
    (seconds since the start, kB)."""

    def __init__(self, pid):
        self.samples, self.on, self.t0 = [], True, time.monotonic()
        threading.Thread(target=self.run, args=(pid,), daemon=True).start()

    def run(self, pid):
        while self.on:
            try:
                for line in open("/proc/%d/status" % pid):
                    if line.startswith("VmRSS:"):
                        self.samples.append((time.monotonic() - self.t0, int(line.split()[1])))
            except OSError:
                return
            time.sleep(0.05)

    def now(self):
        return self.samples[-1][1] if self.samples else 0

    def stop(self):
        self.on = False
