"""An SMTP relay stand-in on 127.0.0.1 (aiosmtpd): STARTTLS required before
AUTH PLAIN, one account, every message stored as received.

    smtpd.py DIR USER PASSWORD

Listens on a free port and writes it to DIR/port. Message n is stored as
DIR/mail/n.eml (the data as the server took it, transparency dots removed)
and DIR/mail/n.env ("MAIL FROM" address, then one line per recipient).
Recipients that make the server misbehave, for the tests of a failing relay:
hangup-at-data@... closes the connection when DATA is sent,
hangup-after-dot@... closes it after the message without a reply.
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


class Handler:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        if any(r.startswith("hangup-after-dot@") for r in envelope.rcpt_tos):
            hangup(server)
            return "250 never seen"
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
        if any(r.startswith("hangup-at-data@") for r in self.envelope.rcpt_tos):
            hangup(self)
            return
        await super().smtp_DATA(arg)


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
