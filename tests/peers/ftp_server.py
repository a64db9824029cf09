#!/usr/bin/python3
"""A local FTP server, plain or with explicit TLS, for the tests.

Built on pyftpdlib (threaded: one thread per connection). Every user logs in to the
same --root folder. Besides the usual commands it answers "SITE UNIQUETIME" with
"200-" + a 17-digit id, a line break and "200 OK". With --tls it offers AUTH TLS (and
requires it with --require-tls); data connections are secured after PROT P. Once
listening it prints "PORT <n>" on standard output.

With --ident-port the server asks the client's ident responder (RFC 1413, on the
client's address at that port) during PASS, and refuses the login when the answer does
not carry the port pair it asked about, the type USERID and the user id --ident-user.
With --ident-other-pair it then asks, on a connection of its own, about a port pair that
is not the login's (the client's port plus one) and records whether it was refused.

What it saw goes to --record-dir:
  commands.log   "<conn> <- <command line>" and "<conn> -> <reply line>" (PASS masked)
  transfers.log  "<conn> STOR <path> tls=<yes|no> reused=<yes|no|-> bytes=<n> complete=<yes|no>"
                 (path relative to the root, reused: the data connection resumed the
                 control connection's TLS session)
  ident.log      "<conn> query '<query>' answer '<answer>' -> <ok|wrong|failed>", and
                 "<conn> other query '<query>' answer '<answer>' -> <refused|answered|failed>"

Misbehaviour is scripted through --control FILE, a JSON object read again for every
command (replace it atomically: write a temporary file, then rename). Each key below
takes true (always), a number n (the first n times since the control file last
changed), a glob on the command's argument (file or directory name), or
{"match": glob, "times": n}:
  refuse_login       answer PASS with 530
  refuse_uniquetime  answer SITE UNIQUETIME with 550
  refuse_mkd, refuse_cwd, refuse_rmd   answer 550
  refuse_stor        answer STOR with 550
  abort_stor         take part of the upload, then close the data connection and
                     answer 426 (the control connection stays)
  drop_stor          take part of the upload, then drop the data and control
                     connections without an answer
  truncate_stor      keep only part of the upload, yet answer 226 as for a whole one
  stall_stor         stop reading the upload after its first bytes for "stall_seconds"
                     (default 60): the client's data connection fills up and waits
  garbage            (a glob on the command name, e.g. "STOR") answer the command with
                     a line that is no FTP reply
  trickle            (a glob on the command name) answer the command one byte every
                     "trickle_seconds" (default 0.5) without carrying it out; "SITE
                     UNIQUETIME" still gets a session id
The key "uniquetime" (a text) replaces the generated session id; "delay_stor" (seconds)
makes every STOR wait that long before it is carried out.

With --data-cert/--data-key the data connections present that certificate instead of
the control connection's, and with --data-no-resume (with or without another
certificate) they never resume the control connection's TLS session: the peer a
router or an attacker puts behind the data port.
"""

import argparse
import fnmatch
import json
import os
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, DTPHandler, TLS_FTPHandler, TLS_DTPHandler
from pyftpdlib.servers import ThreadedFTPServer
from OpenSSL import SSL

ARGS = None
DATA_CONTEXT = None  # the data connections' own TLS context, when they have one
LOCK = threading.Lock()
STATE = {"conn": 0, "control_text": None, "counts": {}, "last_id": ""}


def record(name, line):
    with LOCK:
        with open(os.path.join(ARGS.record_dir, name), "a", encoding="utf-8") as out:
            out.write(line + "\n")


def read_control():
    if not ARGS.control:
        return {}
    try:
        with open(ARGS.control, encoding="utf-8") as source:
            text = source.read()
    except OSError:
        text = ""
    with LOCK:
        if text != STATE["control_text"]:
            STATE["control_text"] = text
            STATE["counts"] = {}
    try:
        control = json.loads(text) if text.strip() else {}
    except ValueError:
        control = {}
    return control if isinstance(control, dict) else {}


def misbehave(key, argument=""):
    """True when the control file asks for this misbehaviour now (and counts it)."""
    value = read_control().get(key)
    if value is None or value is False:
        return False
    pattern, times = None, None
    if value is True:
        pass
    elif isinstance(value, (int, float)):
        times = int(value)
    elif isinstance(value, str):
        pattern = value
    elif isinstance(value, dict):
        pattern, times = value.get("match"), value.get("times")
    if pattern is not None and not fnmatch.fnmatch(os.path.basename(argument.rstrip("/")), pattern):
        return False
    with LOCK:
        used = STATE["counts"].get(key, 0)
        if times is not None and used >= times:
            return False
        STATE["counts"][key] = used + 1
    return True


def next_unique_id():
    fixed = read_control().get("uniquetime")
    if isinstance(fixed, str) and fixed:
        return fixed
    with LOCK:
        while True:
            now = time.time()
            text = time.strftime("%Y%m%d%H%M%S", time.localtime(now)) + "%03d" % int((now % 1) * 1000)
            if text > STATE["last_id"]:
                STATE["last_id"] = text
                return text
            time.sleep(0.001)


def ask_ident(host, port, query):
    """Asks the client's ident responder one query; returns its answer, or None with the error."""
    try:
        with socket.create_connection((host, port), timeout=5) as connection:
            connection.sendall((query + "\r\n").encode("ascii"))
            data = b""
            while not data.endswith(b"\n") and len(data) < 1000:
                chunk = connection.recv(1000)
                if not chunk:
                    break
                data += chunk
            return data.decode("latin-1").rstrip("\r\n"), None
    except OSError as error:
        return None, "%s" % error


def query_other_pair(host, port, client_port, server_port):
    """Asks about a pair that is not the login's; returns (query, answer, verdict)."""
    query = "%d , %d" % (client_port + 1 if client_port < 65535 else client_port - 1, server_port)
    answer, error = ask_ident(host, port, query)
    if answer is None:
        return query, error, "failed"
    fields = [field.strip() for field in answer.split(":", 3)]
    return query, answer, "refused" if len(fields) >= 3 and fields[1] == "ERROR" else "answered"


def query_ident(host, port, client_port, server_port):
    """Asks the client's ident responder; returns (query, answer, verdict)."""
    query = "%d , %d" % (client_port, server_port)
    answer, error = ask_ident(host, port, query)
    if answer is None:
        return query, error, "failed"
    fields = [field.strip() for field in answer.split(":", 3)]
    if len(fields) != 4:
        return query, answer, "wrong"
    ports = [part.strip() for part in fields[0].split(",")]
    good = (ports == [str(client_port), str(server_port)] and fields[1] == "USERID"
            and fields[2].split(",")[0].strip() != "" and fields[3] == ARGS.ident_user)
    return query, answer, "ok" if good else "wrong"


class StandInFile:
    """Stands for the upload's file; what it does not handle itself goes to the file."""

    def __init__(self, target):
        self._target = target

    def __getattr__(self, name):
        return getattr(self._target, name)


class HalfKeepingFile(StandInFile):
    """Keeps half of the first chunk and drops the rest quietly, or, with then_cut, cuts
    the transfer after that first chunk."""

    def __init__(self, target, then_cut=None):
        super().__init__(target)
        self._then_cut = then_cut
        self._kept = False

    def write(self, chunk):
        if self._kept:
            return 0 if self._then_cut else len(chunk)
        self._kept = True
        self._target.write(chunk[: max(1, len(chunk) // 2)])
        if self._then_cut:
            self._then_cut()
        return len(chunk)


class StallingFile(StandInFile):
    """Stops the connection's thread at the first chunk."""

    def __init__(self, target, seconds):
        super().__init__(target)
        self._seconds = seconds

    def write(self, chunk):
        if self._seconds:
            seconds, self._seconds = self._seconds, 0
            record("commands.log", "-- upload stalled")
            time.sleep(seconds)
        return self._target.write(chunk)


def hard_close(channel):
    """Closes a channel at once: no TLS shutdown, no reply."""
    try:
        raw = channel.socket
        if isinstance(raw, SSL.Connection):
            channel._ssl_established = False
            channel._ssl_requested = False
            raw.sock_shutdown(socket.SHUT_RDWR)
        else:
            raw.shutdown(socket.SHUT_RDWR)
    except Exception:
        pass
    try:
        channel.close()
    except Exception:
        pass


class RecordingDTPMixin:
    """Records each upload: whether it ran over TLS and resumed the control session."""

    def _zelko_init(self):
        self._zelko_tls = False
        self._zelko_reused = "-"
        self._zelko_cut = None

    def handle_ssl_established(self):
        self._zelko_tls = True
        reused = SSL._lib.SSL_session_reused(self.socket._ssl) == 1
        self._zelko_reused = "yes" if reused else "no"
        if ARGS.require_reuse and not reused:
            self._resp = ("522 SSL connection failed: session reuse required", lambda *a, **k: None)
            self.close()

    def enable_receiving(self, type, cmd):
        argument = self.file_obj.name if self.file_obj is not None else ""
        if misbehave("drop_stor", argument):
            self._zelko_cut = "drop"
        elif misbehave("abort_stor", argument):
            self._zelko_cut = "abort"
        elif misbehave("truncate_stor", argument):
            self._zelko_cut = "truncate"
        elif misbehave("stall_stor", argument):
            self.file_obj = StallingFile(self.file_obj, float(read_control().get("stall_seconds", 60)))
        if self._zelko_cut == "truncate":
            self.file_obj = HalfKeepingFile(self.file_obj)
        elif self._zelko_cut is not None:
            self.file_obj = HalfKeepingFile(self.file_obj, self.zelko_cut_now)
        return super().enable_receiving(type, cmd)

    def zelko_cut_now(self):
        if self._zelko_cut == "abort":
            self._resp = ("426 Transfer aborted on purpose.", lambda *a, **k: None)
            self.close()
        else:
            self._resp = ()
            channel = self.cmd_channel
            hard_close(self)
            hard_close(channel)

    def close(self):
        if not self._closed and self.file_obj is not None and self.receive:
            path = os.path.relpath(os.path.realpath(self.file_obj.name), ARGS.root)
            complete = self.transfer_finished and self._zelko_cut is None
            record("transfers.log", "%d STOR %s tls=%s reused=%s bytes=%d complete=%s" % (
                self.cmd_channel._zelko_conn, path, "yes" if self._zelko_tls else "no",
                self._zelko_reused, self.get_transmitted_bytes(), "yes" if complete else "no"))
        return super().close()


class PlainRecordingDTP(RecordingDTPMixin, DTPHandler):
    def __init__(self, sock, cmd_channel):
        self._zelko_init()
        super().__init__(sock, cmd_channel)


class TlsRecordingDTP(RecordingDTPMixin, TLS_DTPHandler):
    def __init__(self, sock, cmd_channel):
        self._zelko_init()
        super().__init__(sock, cmd_channel)

    def secure_connection(self, ssl_context):
        return super().secure_connection(DATA_CONTEXT or ssl_context)


class ZelkoHandlerMixin:
    """Site commands, ident check, recording and scripted misbehaviour."""

    def on_connect(self):
        with LOCK:
            STATE["conn"] += 1
            self._zelko_conn = STATE["conn"]
        self._zelko_local_port = self.socket.getsockname()[1]

    def pre_process_command(self, line, cmd, arg):
        shown = line if cmd != "PASS" else "PASS ******"
        record("commands.log", "%d <- %s" % (self._zelko_conn, shown))
        upper = cmd.upper()
        name = arg
        if upper == "SITE":
            upper = "SITE " + arg.split(" ")[0].upper()
        for command, key in (("MKD", "refuse_mkd"), ("XMKD", "refuse_mkd"), ("CWD", "refuse_cwd"),
                             ("XCWD", "refuse_cwd"), ("RMD", "refuse_rmd"), ("XRMD", "refuse_rmd"),
                             ("STOR", "refuse_stor"), ("SITE UNIQUETIME", "refuse_uniquetime")):
            if upper == command and self.authenticated and misbehave(key, name):
                return self.respond("550 Refused on purpose.")
        if self.authenticated and misbehave("garbage", upper):
            record("commands.log", "%d -> (garbage)" % self._zelko_conn)
            return self.push("Fatal error: Allowed memory size exhausted\r\n")
        if self.authenticated and misbehave("trickle", upper):
            reply = "200-%s\r\n200 OK" % next_unique_id() if upper == "SITE UNIQUETIME" else "200 Slowly done."
            return self.trickle(reply, float(read_control().get("trickle_seconds", 0.5)))
        if upper == "STOR" and read_control().get("delay_stor"):
            time.sleep(float(read_control()["delay_stor"]))
        return super().pre_process_command(line, cmd, arg)

    def trickle(self, reply, seconds):
        """Sends the reply one byte at a time on this connection's own thread."""
        for line in reply.split("\r\n"):
            record("commands.log", "%d -> %s" % (self._zelko_conn, line))
        try:
            for byte in (reply + "\r\n").encode("latin-1"):
                self.socket.sendall(bytes([byte]))
                time.sleep(seconds)
        except Exception:
            pass  # the client gave up waiting

    def respond(self, resp, logfun=None):
        record("commands.log", "%d -> %s" % (self._zelko_conn, resp))
        if logfun is None:
            return super().respond(resp)
        return super().respond(resp, logfun=logfun)

    def push(self, data):
        if isinstance(data, str) and data[:3].isdigit() and data[3:4] == "-":
            record("commands.log", "%d -> %s" % (self._zelko_conn, data.rstrip("\r\n")))
        return super().push(data)

    def ftp_PASS(self, line):
        if self.authenticated or not self.username:
            return super().ftp_PASS(line)
        if misbehave("refuse_login"):
            return self.handle_auth_failed("Login refused on purpose.", line)
        if ARGS.ident_port:
            query, answer, verdict = query_ident(self.remote_ip, ARGS.ident_port, self.remote_port,
                                                 self._zelko_local_port)
            record("ident.log", "%d query '%s' answer '%s' -> %s" % (self._zelko_conn, query, answer, verdict))
            if ARGS.ident_other_pair:
                record("ident.log", "%d other query '%s' answer '%s' -> %s" % (
                    (self._zelko_conn,) + query_other_pair(self.remote_ip, ARGS.ident_port, self.remote_port,
                                                           self._zelko_local_port)))
            if verdict != "ok":
                return self.handle_auth_failed("Ident check failed.", line)
        return super().ftp_PASS(line)

    def ftp_SITE_UNIQUETIME(self, line):
        self.push("200-%s\r\n" % next_unique_id())
        self.respond("200 OK")


def make_context(cert, key, session_id, resumable):
    context = SSL.Context(SSL.TLS_SERVER_METHOD)
    context.use_certificate_chain_file(cert)
    context.use_privatekey_file(key)
    options = SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3 | getattr(SSL, "OP_NO_COMPRESSION", 0)
    if not resumable:
        options |= getattr(SSL, "OP_NO_TICKET", 0x4000)
        context.set_session_cache_mode(SSL.SESS_CACHE_OFF)
    context.set_options(options)
    context.set_session_id(session_id)
    return context


def make_handler(tls):
    base = TLS_FTPHandler if tls else FTPHandler
    commands = dict(base.proto_cmds)
    commands["SITE UNIQUETIME"] = dict(perm=None, auth=True, arg=None,
                                       help="Syntax: SITE UNIQUETIME (unique session id).")

    class Handler(ZelkoHandlerMixin, base):
        proto_cmds = commands
        dtp_handler = TlsRecordingDTP if tls else PlainRecordingDTP
        auth_failed_timeout = 0.05
        max_login_attempts = 3
        permit_foreign_addresses = False
        banner = "Zelko test FTP server ready."

    if tls:
        global DATA_CONTEXT
        context = make_context(ARGS.cert, ARGS.key, b"zelko-ftp", True)
        if ARGS.data_cert or ARGS.data_no_resume:
            DATA_CONTEXT = make_context(ARGS.data_cert or ARGS.cert, ARGS.data_key or ARGS.key, b"zelko-ftp-data",
                                        False)
        Handler.ssl_context = context
        Handler.certfile = ARGS.cert
        Handler.keyfile = ARGS.key
        Handler.tls_control_required = ARGS.require_tls
        Handler.tls_data_required = ARGS.require_tls
    return Handler


def watch_parent():
    """Ends the server with the test that started it, even when that test crashed."""
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (\"::1\" for IPv6)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--control", default="")
    parser.add_argument("--user", action="append", default=[], help="login:password")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--require-tls", action="store_true")
    parser.add_argument("--require-reuse", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--data-cert", help="certificate the data connections present")
    parser.add_argument("--data-key")
    parser.add_argument("--data-no-resume", action="store_true",
                        help="data connections never resume the control connection's session")
    parser.add_argument("--ident-port", type=int, default=0)
    parser.add_argument("--ident-user", default="")
    parser.add_argument("--ident-other-pair", action="store_true")
    ARGS = parser.parse_args()
    if ARGS.tls and not (ARGS.cert and ARGS.key):
        parser.error("--tls needs --cert and --key")
    # The server changes its working folder on CWD: every path must be absolute.
    ARGS.root = os.path.realpath(ARGS.root)
    ARGS.record_dir = os.path.realpath(ARGS.record_dir)
    ARGS.control = os.path.realpath(ARGS.control) if ARGS.control else ""
    os.makedirs(ARGS.root, exist_ok=True)
    os.makedirs(ARGS.record_dir, exist_ok=True)

    authorizer = DummyAuthorizer()
    for entry in ARGS.user or ["agent:secret"]:
        login, _, password = entry.partition(":")
        authorizer.add_user(login, password, ARGS.root, perm="elradfmwMT")
    handler = make_handler(ARGS.tls)
    handler.authorizer = authorizer

    import logging
    logging.basicConfig(level=logging.ERROR)
    server = ThreadedFTPServer((ARGS.host, ARGS.port), handler)
    server.max_cons = 64
    watch_parent()
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
