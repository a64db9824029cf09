#!/usr/bin/python3
"""The Debian package as `make package` builds it: the files it holds (owned by root, with
the modes Debian wants), its control fields, its maintainer scripts, the hardening its
programs were built with, and lintian's verdict (no errors, no hardening tag; the warnings
are printed).

usage: debian_package.py --build DIR --cmake CMAKE --version X.Y.Z.B
"""
import argparse
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checking import fail, finish, run  # noqa: E402
from installed_files import IDENT_HELPER, INSTALLED_FILES, PROGRAM  # noqa: E402



def check_listing(deb):
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    files = {}
    for line in listing:
        mode, owner, _size, _day, _time, path = line.split(None, 5)
        if owner != "root/root":
            fail("%s is owned by %s" % (path, owner))
        if not mode.startswith("d"):
            files[path] = mode
    expected = {"./usr/" + name for name in INSTALLED_FILES}
    for path in sorted(expected - set(files)):
        fail("missing from the package: " + path)
    for path in sorted(set(files) - expected):
        fail("not expected in the package: " + path)
    for path, mode in files.items():
        wanted = "-rwxr-xr-x" if path in ("./usr/" + PROGRAM, "./usr/" + IDENT_HELPER) else "-rw-r--r--"
        if mode != wanted:
            fail("%s has mode %s, not %s" % (path, mode, wanted))


def check_fields(deb, version):
    text = run(["dpkg-deb", "-f", deb]).stdout
    print(text)
    fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", text, re.MULTILINE))
    expected = {"Package": "zelkotransfer", "Version": version, "Architecture": "amd64", "Section": "net",
                "Priority": "optional", "Recommends": "libcap2-bin"}
    for name, value in expected.items():
        if fields.get(name) != value:
            fail("%s is %r, not %r" % (name, fields.get(name), value))
    if not re.fullmatch(r"[^<>]+ <[^@<>\s]+@[^@<>\s]+>", fields.get("Maintainer", "")):
        fail("Maintainer is %r, not a name and an address" % fields.get("Maintainer"))
    if not fields.get("Homepage", "").startswith("https://"):
        fail("Homepage is %r" % fields.get("Homepage"))
    if not fields.get("Description") or "\n " not in text.split("Description:", 1)[-1]:
        fail("the description has no summary line and long text")
    # Computed from the shared libraries the program links, not written by hand.
    depends = [entry.split()[0] for entry in fields.get("Depends", "").split(", ") if entry]
    for library in ("libc6", "libqt6widgets6", "libssl3", "libcurl4"):
        if library not in depends:
            fail("Depends lacks %s: %r" % (library, fields.get("Depends")))


def check_maintainer_scripts(deb):
    with tempfile.TemporaryDirectory() as control:
        run(["dpkg-deb", "-e", deb, control])
        for script in ("postinst", "postrm"):
            path = os.path.join(control, script)
            if not os.access(path, os.X_OK):
                fail(script + " is missing or not executable")
            elif run(["sh", "-n", path]).returncode != 0:
                fail(script + " is not a valid shell script")
        if "setcap cap_net_bind_service=+ep" not in open(os.path.join(control, "postinst")).read():
            fail("postinst does not grant cap_net_bind_service")


def check_hardening(deb):
    """Both programs as Debian's hardening flags build them, read off the ELF files
    themselves: position-independent, full RELRO (read-only relocations, bound now), the
    stack protector, and in the program fortified functions in use (the small helper calls
    none whose size the compiler knows; lintian judges that case)."""
    with tempfile.TemporaryDirectory() as tree:
        run(["dpkg-deb", "-x", deb, tree])
        for program in (PROGRAM, IDENT_HELPER):
            path = os.path.join(tree, "usr", program)
            header = run(["readelf", "-h", path]).stdout
            segments = run(["readelf", "-lW", path]).stdout
            dynamic = run(["readelf", "-d", path]).stdout
            symbols = run(["readelf", "--dyn-syms", "-W", path]).stdout
            facts = {
                "position-independent": re.search(r"Type:\s+DYN", header) is not None,
                "RELRO": "GNU_RELRO" in segments,
                "bind now": "BIND_NOW" in dynamic or re.search(r"FLAGS_1.*\bNOW\b", dynamic) is not None,
                "stack protector": "__stack_chk_fail" in symbols,
            }
            if program == PROGRAM:
                facts["fortified functions"] = re.search(r"__\w+_chk\b",
                                                         symbols.replace("__stack_chk_fail", "")) is not None
            print("%s: %r" % (program, facts))
            for fact, holds in facts.items():
                if not holds:
                    fail("%s is built without %s" % (program, fact))


def check_lintian(deb):
    result = run(["lintian", "--fail-on", "error", "--info", deb])
    print("lintian (status %d):\n%s%s" % (result.returncode, result.stdout, result.stderr))
    errors = [line for line in result.stdout.splitlines() if line.startswith("E: ")]
    if result.returncode != 0 or errors:
        fail("lintian reports errors:\n" + "\n".join(errors))
    # Built with Debian's hardening flags: no tag of any level may say otherwise.
    hardening = [line for line in result.stdout.splitlines() if " hardening-" in line]
    if hardening:
        fail("lintian finds binaries built without hardening:\n" + "\n".join(hardening))


def main():
    parser = argparse.ArgumentParser()
    for option in ("--build", "--cmake", "--version"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    built = run([args.cmake, "--build", args.build, "--target", "package"])
    print(built.stdout + built.stderr)
    deb = os.path.join(args.build, "zelkotransfer_%s_amd64.deb" % args.version)
    if built.returncode != 0 or not os.path.isfile(deb):
        fail("make package did not build %s" % deb)
        sys.exit(1)
    check_listing(deb)
    check_fields(deb, args.version)
    check_maintainer_scripts(deb)
    check_hardening(deb)
    check_lintian(deb)
    finish()


if __name__ == "__main__":
    main()
