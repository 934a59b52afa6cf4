"""Between sshd and OpenSSH's sftp-server, as its SFTP subsystem: every read
asked for more than CAP bytes is cut to CAP, as servers with a small read
limit do. Everything else passes unchanged.

    sftpcap.py CAP
"""
import os
import struct
import subprocess
import sys
import threading

SSH_FXP_READ = 5

cap = int(sys.argv[1])
server = subprocess.Popen(["/usr/lib/openssh/sftp-server"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, bufsize=0)


def replies():
    while True:
        data = server.stdout.read(65536)
        if not data:
            break
        os.write(1, data)
    os._exit(0)


def readn(n):
    data = b""
    while len(data) < n:
        more = os.read(0, n - len(data))
        if not more:
            return None
        data += more
    return data


threading.Thread(target=replies, daemon=True).start()
while True:
    head = readn(4)
    body = head and readn(struct.unpack(">I", head)[0])
    if not body:
        break
    if body[0] == SSH_FXP_READ:  # type, id, handle, offset, length
        at = 5 + 4 + struct.unpack(">I", body[5:9])[0] + 8
        length = struct.unpack(">I", body[at:at + 4])[0]
        body = body[:at] + struct.pack(">I", min(length, cap)) + body[at + 4:]
    server.stdin.write(head + body)
server.stdin.close()
server.wait()
