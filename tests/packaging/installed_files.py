# The files the program installs under its prefix (/usr for the package): the program, its
# port-113 helper, and what the desktop, the man page reader, systemd and Debian look for.
# Nothing else.
ICON_SIZES = (16, 22, 32, 48)

INSTALLED_FILES = sorted(
    [
        "bin/zelkotransfer",
        "lib/systemd/user/zelkotransfer.service",
        "libexec/zelkotransfer/zelkotransfer-identbind",
        "share/applications/zelkotransfer.desktop",
        "share/doc/zelkotransfer/changelog.gz",
        "share/doc/zelkotransfer/copyright",
        "share/icons/hicolor/scalable/apps/zelkotransfer.svg",
        "share/man/man1/zelkotransfer.1.gz",
        "share/metainfo/com.zelko_kmr.zelkotransfer.metainfo.xml",
        "share/zelkotransfer/ident-port-113.conf",
        "share/zelkotransfer/zelkotransfer_en.html",
    ]
    + ["share/icons/hicolor/%dx%d/apps/zelkotransfer.png" % (size, size) for size in ICON_SIZES]
)

PROGRAM = "bin/zelkotransfer"
# The port-113 helper: a program too, for the agent alone to start.
IDENT_HELPER = "libexec/zelkotransfer/zelkotransfer-identbind"
