#!/usr/bin/python3
"""A real SMTP submission server for the tests, on loopback ports of its own choice.

  smtp-test-server.py STATE_DIR USER PASSWORD

STATE_DIR holds the certificates made by test-services.sh (ca.pem, localhost.pem/key,
otherhost.pem/key, untrusted.pem/key). Four listeners run in one process:

  main       STARTTLS offered and required, certificate for localhost from the test CA,
             AUTH (over TLS only) for USER/PASSWORD, every accepted message stored
  plain      no STARTTLS at all
  wronghost  STARTTLS with a certificate from the test CA for another host name
  untrusted  STARTTLS with a certificate for localhost from a CA nobody trusts

Each accepted message becomes STATE_DIR/mail/<n>.json: the envelope, the TLS version,
the AUTH mechanism and login, the raw message and what Python's own e-mail parser reads
from it (decoded subject and body, the header list). When every listener is up the
ports go to STATE_DIR/smtp-ports.env. SIGTERM ends the server.
"""

import asyncio
import base64
import email
import email.policy
import itertools
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

state, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
maildir = os.path.join(state, "mail")
os.makedirs(maildir, exist_ok=True)
counter = itertools.count(1)


def tls(name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # TLS 1.3 stays on offer: a client that sends 1.2 chose it itself.
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(state, name + ".pem"), os.path.join(state, name + ".key"))
    return ctx


def authenticator(server, session, envelope, mechanism, auth_data):
    session.nimbrak_mechanism = mechanism
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    if ok:
        session.nimbrak_login = auth_data.login.decode("utf-8", "replace")
    return AuthResult(success=ok, handled=False)


class Store:
    def __init__(self, variant):
        self.variant = variant

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        record = {
            "variant": self.variant,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_mechanism": getattr(session, "nimbrak_mechanism", None),
            "auth_login": getattr(session, "nimbrak_login", None),
            "tls_version": None,
            "raw": base64.b64encode(raw).decode("ascii"),
        }
        ssl_object = server.transport.get_extra_info("ssl_object") if server.transport else None
        if ssl_object is not None:
            record["tls_version"] = ssl_object.version()
        try:
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            record["headers"] = [[name, str(value)] for name, value in msg.raw_items()]
            record["subject"] = str(msg["subject"]) if msg["subject"] is not None else None
            record["content_type"] = msg.get_content_type()
            record["charset"] = msg.get_content_charset()
            record["transfer_encoding"] = msg.get("Content-Transfer-Encoding")
            record["body"] = msg.get_content()
            record["defects"] = [type(d).__name__ for d in msg.defects]
        except Exception as e:  # the test reports what the parser said
            record["parse_error"] = repr(e)
        name = "%06d" % next(counter)
        tmp = os.path.join(maildir, "." + name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False, indent=1)
        os.replace(tmp, os.path.join(maildir, name + ".json"))
        return "250 Message accepted"


async def main():
    loop = asyncio.get_running_loop()
    variants = {
        "main": tls("localhost"),
        "plain": None,
        "wronghost": tls("otherhost"),
        "untrusted": tls("untrusted"),
    }
    ports = {}
    for variant, ctx in variants.items():
        def factory(variant=variant, ctx=ctx):
            kwargs = dict(hostname="localhost", authenticator=authenticator, auth_required=True,
                          auth_require_tls=True)
            if ctx is not None:
                kwargs.update(tls_context=ctx, require_starttls=True)
            return SMTP(Store(variant), **kwargs)

        srv = await loop.create_server(factory, "127.0.0.1", 0)
        ports[variant] = srv.sockets[0].getsockname()[1]

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)

    tmp = os.path.join(state, ".smtp-ports.tmp")
    with open(tmp, "w") as f:
        for variant, port in ports.items():
            f.write("%s=%d\n" % (variant, port))
    os.replace(tmp, os.path.join(state, "smtp-ports.env"))
    await stop.wait()


asyncio.run(main())
