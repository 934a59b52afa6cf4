"""An SMTP relay stand-in on 127.0.0.1 (aiosmtpd): STARTTLS required before
AUTH PLAIN, one account, every message stored as received.

    smtpd.py DIR USER PASSWORD

Listens on a free port and writes it to DIR/port. Message n is stored as
DIR/mail/n.eml (the data as the server took it, transparency dots removed)
and DIR/mail/n.env ("MAIL FROM" address, then one line per recipient).
Recipients that make the server misbehave, for the tests of a failing relay:
hangup-at-data@... closes the connection when DATA is sent,
hangup-after-dot@... closes it after the message without a reply,
greylist-at-data@... answers DATA with 451 the first time the address comes,
greylist-after-dot@... answers the message with 451 the first time,
refuse-after-dot@... answers the message with 554,
slow-quit@... holds the reply to QUIT until the file DIR/release-quit exists
(at most a minute), having made DIR/quit-held.
"""
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

folder, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
maildir = os.path.join(folder, "mail")
os.makedirs(maildir, exist_ok=True)


def hangup(server):
    # Under STARTTLS the TCP connection itself has to go.
    (server._original_transport or server.transport).abort()


def has(rcpts, prefix):
    return any(r.startswith(prefix) for r in rcpts)


greylisted = set()


def greylist(rcpts, prefix):
    """True the first time an address with the prefix comes."""
    new = [r for r in rcpts if r.startswith(prefix) and r not in greylisted]
    greylisted.update(new)
    return bool(new)


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        if has(envelope.rcpt_tos, "slow-quit@"):
            server.slowquit = True
        if has(envelope.rcpt_tos, "hangup-after-dot@"):
            hangup(server)
            return "250 never seen"
        if greylist(envelope.rcpt_tos, "greylist-after-dot@"):
            return "451 4.7.1 greylisted, try again later"
        if has(envelope.rcpt_tos, "refuse-after-dot@"):
            return "554 5.7.1 message refused"
        Handler.count += 1
        base = os.path.join(maildir, str(Handler.count))
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".eml.tmp", base + ".eml")
        os.rename(base + ".env.tmp", base + ".env")
        return "250 OK stored as %d" % Handler.count


class Relay(SMTP):
    async def smtp_DATA(self, arg):
        if has(self.envelope.rcpt_tos, "hangup-at-data@"):
            hangup(self)
            return
        if greylist(self.envelope.rcpt_tos, "greylist-at-data@"):
            await self.push("451 4.7.1 greylisted, try again later")
            return
        await super().smtp_DATA(arg)

    async def smtp_QUIT(self, arg):
        if getattr(self, "slowquit", False):
            open(os.path.join(folder, "quit-held"), "w").close()
            release = os.path.join(folder, "release-quit")
            for _ in range(1200):
                if os.path.exists(release):
                    break
                await asyncio.sleep(0.05)
        await super().smtp_QUIT(arg)


def check(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user \
        and auth_data.password == password
    return AuthResult(success=ok, handled=False)


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))


def factory():
    return Relay(Handler(), hostname="relay.test", tls_context=context, require_starttls=True,
                 authenticator=check, auth_require_tls=True)


async def main():
    server = await asyncio.get_running_loop().create_server(factory, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write("%d\n" % port)
    os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    async with server:
        await server.serve_forever()


asyncio.run(main())
