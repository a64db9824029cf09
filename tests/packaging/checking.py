# What every packaging check shares: failures are collected and printed as they are found,
# so that one run shows them all, and the script ends with status 1 when there was one.
import subprocess
import sys

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def finish():
    sys.exit(1 if failures else 0)
