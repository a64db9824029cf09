#!/usr/bin/python3
"""The Debian package as dpkg installs it, into a root folder of its own (the maintainer
scripts run as on a machine, with DPKG_ROOT naming that root), then used as another
account would use it:

  - getcap: the port-113 helper holds cap_net_bind_service and nothing else does, the
    program least of all;
  - the installed program, run headless by an account without privileges ("nobody"),
    uploads a file to an FTP server that insists on the ident answer: the answer comes
    from port 113, through the helper, and a query about another port pair is refused;
    the program, whose folder its user cannot write, leaves updates to the package manager;
  - dpkg --purge from that root removes the unit links of that root, not the machine's.

Run it in a network of its own (tests/support/private-network): port 113 is used.

usage: installed_package.py --build DIR --source DIR --version X.Y.Z.B
"""
import argparse
import base64
import hashlib
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checking import fail, finish, run  # noqa: E402
from installed_files import IDENT_HELPER, PROGRAM  # noqa: E402

PYTHON = "/usr/bin/python3"
IDENT_USER = "zelko-ident"


def install(deb, root):
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(os.path.join(root, folder))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    # The libraries it depends on are the machine's own.
    result = run(["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless", "--log=/dev/null",
                  "-i", deb])
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        fail("dpkg -i ended with %d" % result.returncode)
        finish()


def check_capabilities(root):
    result = run(["getcap", "-r", root])
    held = {}
    for line in result.stdout.splitlines():
        path, _, capabilities = line.rpartition(" ")
        held[os.path.relpath(path, root + "/usr")] = capabilities
    print("capabilities: %r" % held)
    if held.get(IDENT_HELPER) != "cap_net_bind_service=ep":
        fail("the helper holds %r, not cap_net_bind_service=ep" % held.get(IDENT_HELPER))
    for path, capabilities in sorted(held.items()):
        if path != IDENT_HELPER:
            fail("%s holds %s" % (path, capabilities))


def as_account(account, command):
    return ["setpriv", "--reuid=%d" % account.pw_uid, "--regid=%d" % account.pw_gid, "--clear-groups", "--"] + command


def start_ftp_server(source, work):
    output = open(os.path.join(work, "ftp.out"), "w+")
    server = subprocess.Popen(
        [PYTHON, os.path.join(source, "tests/peers/ftp_server.py"), "--root", work + "/ftp/root",
         "--record-dir", work + "/ftp/record", "--user", "agent:secret", "--ident-port", "113",
         "--ident-user", IDENT_USER, "--ident-other-pair"], stdout=output, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        output.seek(0)
        for line in output.read().splitlines():
            if line.startswith("PORT "):
                return server, int(line.split()[1])
        time.sleep(0.1)
    server.kill()
    output.seek(0)
    fail("the FTP server did not start: " + output.read())
    finish()


def configuration(work, port):
    mask = base64.b64encode(rb".*\.txt$").decode("ascii")
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<configuration program="ZELKOTRANSFER">
 <setup_password>{hashlib.md5(b"opalgrey").hexdigest()}</setup_password>
 <transfer_protocol upload_protocol="1">
  <ftp>
   <login>agent</login><ident>{IDENT_USER}</ident><password>secret</password><conn_timeout>10</conn_timeout>
   <passive>yes</passive><secure>no</secure>
   <host_data><host><name>127.0.0.1</name><port>{port}</port></host></host_data>
  </ftp>
 </transfer_protocol>
 <collecting_rules>
  <rule><crs_type>Amadeus</crs_type><data_dir>{escape(work)}/data</data_dir><bak_dir>{escape(work)}/bak</bak_dir>
   <file_mask include="yes">{mask}</file_mask></rule>
  <interval>1</interval><file_maxsize>512</file_maxsize>
 </collecting_rules>
 <program_settings>
  <winstart_run>no</winstart_run><start_watch state="no"/><permitted_ip></permitted_ip><log_maxsize>40</log_maxsize>
  <newver_check><site>https://127.0.0.1:1/zelkotransfer</site><limited_time state="no"/></newver_check>
 </program_settings>
 <support_settings><debugmode_inlog>yes</debugmode_inlog></support_settings>
</configuration>
"""


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def check_ident_login(root, source, work):
    account = pwd.getpwnam("nobody")
    for folder in ("xdg/data", "xdg/config", "xdg/cache", "data", "bak"):
        os.makedirs(os.path.join(work, folder), exist_ok=True)
    for folder, _, names in os.walk(work):
        for name in [""] + names:
            os.chown(os.path.join(folder, name), account.pw_uid, account.pw_gid)
    os.chmod(work, 0o755)
    server, port = start_ftp_server(source, work)
    environment = {"PATH": "/usr/bin:/bin", "HOME": work, "XDG_DATA_HOME": work + "/xdg/data",
                   "XDG_CONFIG_HOME": work + "/xdg/config", "XDG_CACHE_HOME": work + "/xdg/cache"}
    program = os.path.join(root, "usr", PROGRAM)
    try:
        document = os.path.join(work, "agent.xml")
        with open(document, "w") as file:
            file.write(configuration(work, port))
        imported = subprocess.run(as_account(account, [program, "/importconfig=" + document]), input="opalgrey\n",
                                  env=environment, capture_output=True, text=True)
        if imported.returncode != 0:
            fail("the import ended with %d: %s%s" % (imported.returncode, imported.stdout, imported.stderr))
            return
        with open(os.path.join(work, "agent.out"), "w") as output:
            agent = subprocess.Popen(as_account(account, [program, "/headless", "start_watch"]), env=environment,
                                     stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        try:
            booking = os.path.join(work, "data", "PNR0001.txt")
            with open(booking, "w") as file:
                file.write("booking")
            os.chown(booking, account.pw_uid, account.pw_gid)
            if not wait_for(lambda: not os.path.exists(booking), 60):
                fail("the file was not delivered")
        finally:
            agent.send_signal(signal.SIGTERM)
            try:
                agent.wait(60)
            except subprocess.TimeoutExpired:
                agent.kill()
                fail("the program did not end on SIGTERM")
    finally:
        server.terminate()
        server.wait()
    output = open(os.path.join(work, "agent.out")).read()
    print(output)
    # Installed by the package manager, the program leaves updates to it: an HTTPS site is
    # configured, yet nothing is asked of it, and the log says why once.
    refusal = ("no new version check-program folder not writable, the package manager updates the program ( %s )"
               % os.path.join(root, "usr/bin"))
    if output.count(refusal) != 1:
        fail("the installed program did not leave its update to the package manager once: %r" % refusal)
    ident = open(os.path.join(work, "ftp/record/ident.log")).read() if os.path.exists(
        os.path.join(work, "ftp/record/ident.log")) else ""
    print("ident.log:\n" + ident)
    lines = ident.splitlines()
    if not lines or not lines[0].endswith(": USERID : UNIX,ISO-8859-1 : %s' -> ok" % IDENT_USER):
        fail("the server did not get the ident answer: %r" % lines[:1])
    if len(lines) < 2 or not lines[1].endswith(" : ERROR : NO-USER' -> refused"):
        fail("a query about another port pair was not refused: %r" % lines[1:2])


def check_purge_stays_in_its_root(root):
    """Purging from another root removes the global unit links of that root and none of
    the machine's own."""
    links = []
    for base in (root, "/"):
        wants = os.path.join(base, "etc/systemd/user/zelko-package-test-%d.target.wants" % os.getpid())
        os.makedirs(wants, exist_ok=True)
        link = os.path.join(wants, "zelkotransfer.service")
        os.symlink("/usr/lib/systemd/user/zelkotransfer.service", link)
        links.append(link)
    inside, outside = links
    try:
        result = run(["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless", "--log=/dev/null",
                      "--purge", "zelkotransfer"])
        print(result.stdout + result.stderr)
        if result.returncode != 0:
            fail("dpkg --purge ended with %d" % result.returncode)
        if os.path.lexists(inside):
            fail("the purge left the unit link of its own root: " + inside)
        if not os.path.lexists(outside):
            fail("the purge from another root removed the machine's own unit link " + outside)
    finally:
        shutil.rmtree(os.path.dirname(outside), ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--source", "--version"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    deb = os.path.join(args.build, "zelkotransfer_%s_amd64.deb" % args.version)
    root = tempfile.mkdtemp(prefix="zelko-package-")
    try:
        os.chmod(root, 0o755)
        install(deb, root)
        check_capabilities(root)
        check_ident_login(root, args.source, os.path.join(root, "work"))
        check_purge_stays_in_its_root(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
