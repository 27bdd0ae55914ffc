#!/usr/bin/env python3
"""Runs a command and writes what it cost to FILE: "wall_s write_bytes wchar read_bytes exit_status".

The counters are those of /proc/PID/io, read once the command has ended but before it is
reaped (waitid with WNOWAIT): a process that has ended still holds its threads' counts and those
of the children it reaped, so nothing written after a last poll is missed. write_bytes counts the
bytes the command sent toward the storage layer (buffered writes and pages written through a
mapping, when they are dirtied), wchar the bytes passed to write(2) and the like.

    io_run.py FILE COMMAND [ARG...]   (the command's standard output and error are its own)
"""
import os
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:])
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    wall = time.monotonic() - start
    counters = {}
    with open(f"/proc/{child.pid}/io") as io:
        for line in io:
            name, value = line.split(":")
            counters[name.strip()] = int(value)
    status = child.wait()
    with open(sys.argv[1], "w") as out:
        print(f"{wall:.3f} {counters['write_bytes']} {counters['wchar']} {counters['read_bytes']} {status}",
              file=out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
