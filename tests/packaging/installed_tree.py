#!/usr/bin/python3
"""The program installed into a DESTDIR with the prefix /usr, checked one aspect per mode:

  install     cmake --install the build tree into DESTDIR (the fixture of the others)
  files       exactly the expected files; the programs executable; the icons PNG files of
              their sizes, rendered from the program's picture; the man page compressed
  validators  the desktop entry, the AppStream metadata and the man page pass Debian's checkers
  anchors     every help context the code opens has its anchor in the installed help
  program     the installed program prints its version
  unit        the systemd user unit runs the installed program and is rated below 5, and the
              ident drop-in undoes every setting of the unit that closes port 113

usage: installed_tree.py MODE --destdir DIR --source DIR --build DIR --cmake CMAKE --version X.Y.Z
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checking import fail, finish, run  # noqa: E402
from installed_files import ICON_SIZES, IDENT_HELPER, INSTALLED_FILES, PROGRAM  # noqa: E402

PREFIX = "/usr"


def installed(args, relative):
    return os.path.join(args.destdir + PREFIX, relative)


def mode_install(args):
    shutil.rmtree(args.destdir, ignore_errors=True)
    result = run([args.cmake, "--install", args.build, "--prefix", PREFIX], env=dict(os.environ, DESTDIR=args.destdir))
    print(result.stdout + result.stderr)
    if result.returncode != 0:
        fail("cmake --install ended with %d" % result.returncode)


def png_size(path):
    with open(path, "rb") as file:
        header = file.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")


def mode_files(args):
    root = args.destdir + PREFIX
    found = sorted(
        os.path.relpath(os.path.join(folder, name), root)
        for folder, _, names in os.walk(args.destdir)
        for name in names
    )
    for name in sorted(set(INSTALLED_FILES) - set(found)):
        fail("missing: " + name)
    for name in sorted(set(found) - set(INSTALLED_FILES)):
        fail("not expected: " + name)
    for program in (PROGRAM, IDENT_HELPER):
        if not os.access(installed(args, program), os.X_OK):
            fail(program + " is not executable")
    for size in ICON_SIZES:
        icon = installed(args, "share/icons/hicolor/%dx%d/apps/zelkotransfer.png" % (size, size))
        if os.path.exists(icon) and png_size(icon) != (size, size):
            fail("%s is not a %d px PNG picture: %s" % (icon, size, png_size(icon)))
    picture = os.path.join(args.source, "gui/resources/tray-watching.svg")
    scalable = installed(args, "share/icons/hicolor/scalable/apps/zelkotransfer.svg")
    if os.path.exists(scalable) and open(scalable, "rb").read() != open(picture, "rb").read():
        fail("the scalable icon is not the program's picture " + picture)
    for compressed in ("share/man/man1/zelkotransfer.1.gz", "share/doc/zelkotransfer/changelog.gz"):
        path = installed(args, compressed)
        if os.path.exists(path):
            header = open(path, "rb").read(8)
            if header[:2] != b"\x1f\x8b" or header[4:8] != b"\0\0\0\0":
                fail(compressed + " is not gzip data without a time stamp")


def mode_validators(args):
    desktop = installed(args, "share/applications/zelkotransfer.desktop")
    result = run(["desktop-file-validate", desktop])
    if result.returncode != 0 or result.stdout or result.stderr:
        fail("desktop-file-validate: %s%s" % (result.stdout, result.stderr))
    metainfo = installed(args, "share/metainfo/com.zelko_kmr.zelkotransfer.metainfo.xml")
    result = run(["appstreamcli", "validate", "--no-net", metainfo])
    if result.returncode != 0:
        fail("appstreamcli validate: %s%s" % (result.stdout, result.stderr))
    man = installed(args, "share/man/man1/zelkotransfer.1.gz")
    result = run(["man", "--warnings", "-l", man], env=dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat"))
    if result.returncode != 0 or result.stderr:
        fail("man --warnings: %s" % result.stderr)
    elif "zelkotransfer" not in result.stdout:
        fail("the man page renders empty")


# Help contexts in the code: constants named ...HelpContext... = N, and the numbers that
# functions named ...HelpContext... return.
CONTEXT_CONSTANT = re.compile(r"HelpContext\w*\s*=\s*(\d+)")
CONTEXT_FUNCTION = re.compile(r"HelpContext\w*\s*\([^;{)]*\)\s*(?:const\s*)?\{")
RETURNED_NUMBER = re.compile(r"return\s+(\d+)\s*;")
NOT_PROGRAM_CODE = {"tests", "bench", "fuzz", "packaging", "docs", "scripts"}


def function_body(text, opening):
    depth = 0
    for end in range(opening, len(text)):
        depth += {"{": 1, "}": -1}.get(text[end], 0)
        if depth == 0:
            return text[opening:end]
    return text[opening:]


def help_contexts(source):
    contexts = {}
    for folder, subfolders, names in os.walk(source):
        if folder == source:
            subfolders[:] = [s for s in subfolders if s not in NOT_PROGRAM_CODE and not s.startswith((".", "build"))]
        for name in names:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            text = open(path, encoding="utf-8").read()
            numbers = [int(n) for n in CONTEXT_CONSTANT.findall(text)]
            for match in CONTEXT_FUNCTION.finditer(text):
                numbers += [int(n) for n in RETURNED_NUMBER.findall(function_body(text, match.end() - 1))]
            for number in numbers:
                if number != 0:  # 0: no help topic
                    contexts.setdefault(number, os.path.relpath(path, source))
    return contexts


def mode_anchors(args):
    contexts = help_contexts(args.source)
    if not contexts:
        fail("no help context found in the code: has the way the code names them changed?")
    html = open(installed(args, "share/zelkotransfer/zelkotransfer_en.html"), encoding="utf-8").read()
    anchors = set(int(n) for n in re.findall(r'\bid="topic-(\d+)"', html))
    for context, where in sorted(contexts.items()):
        print("help context %d (%s): %s" % (context, where, "anchor found" if context in anchors else "NO ANCHOR"))
        if context not in anchors:
            fail('the help has no id="topic-%d" for the context used in %s' % (context, where))


def mode_program(args):
    with tempfile.TemporaryDirectory() as homes:
        environment = dict(os.environ, XDG_DATA_HOME=homes + "/data", XDG_CONFIG_HOME=homes + "/config",
                           XDG_CACHE_HOME=homes + "/cache")
        result = run([installed(args, PROGRAM), "--version"], env=environment)
    print(result.stdout + result.stderr)
    lines = result.stdout.splitlines()
    if result.returncode != 0 or not lines or lines[0] != "ZELKO KMR Transfer " + args.version or result.stderr:
        fail("the installed program's --version: status %d, output %r, errors %r"
             % (result.returncode, result.stdout, result.stderr))


def service_settings(path):
    settings, section = [], None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and line and not line.startswith("#"):
            key, _, value = line.partition("=")
            settings.append((key, value))
    return settings


# What runs the agent, and the sandbox settings that leave port 113 as it is.
NOT_SANDBOX = {"Type", "ExecStart", "TimeoutStopSec", "KillMode", "Restart", "RestartSec", "RestartPreventExitStatus",
               "WatchdogSec", "EnvironmentFile"}
NEUTRAL_FOR_PORT_113 = {"KeyringMode", "AmbientCapabilities", "SystemCallErrorNumber"}
OFF = {"no", "", "~", "default"}


def mode_unit(args):
    unit = installed(args, "lib/systemd/user/zelkotransfer.service")
    settings = service_settings(unit)
    starts = [value for key, value in settings if key == "ExecStart"]
    if starts != [PREFIX + "/" + PROGRAM + " /headless /nosplash start_watch $ZELKOTRANSFER_OPTIONS"]:
        fail("ExecStart is %r" % starts)

    with tempfile.TemporaryDirectory() as runtime:
        os.chmod(runtime, 0o700)
        result = run(["systemd-analyze", "security", "--user", "--offline=true", unit],
                     env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    print(result.stdout + result.stderr)
    rating = re.search(r"Overall exposure level for zelkotransfer\.service: ([0-9.]+)", result.stdout)
    if not rating:
        fail("systemd-analyze security gave no rating (status %d)" % result.returncode)
    elif float(rating.group(1)) >= 5.0:
        fail("the unit's exposure is %s, not below 5" % rating.group(1))

    drop_in = dict(service_settings(installed(args, "share/zelkotransfer/ident-port-113.conf")))
    for key in sorted({key for key, _ in settings} - NOT_SANDBOX - NEUTRAL_FOR_PORT_113):
        if key not in drop_in:
            fail("the ident drop-in leaves %s of the unit in force" % key)
        elif drop_in[key] not in OFF:
            fail("the ident drop-in sets %s=%s instead of turning it off" % (key, drop_in[key]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["install", "files", "validators", "anchors", "program", "unit"])
    for option in ("--destdir", "--source", "--build", "--cmake", "--version"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    globals()["mode_" + args.mode](args)
    finish()


if __name__ == "__main__":
    main()
