#!/usr/bin/env python3
"""What an in-place run left of a list, for tests/e2e/windows_in_place.sh.

windows_list_state.py LIST OLD
    OLD: LIST holds OLD's bytes; NEW: every line of a whole shuffle of OLD;
    OLD, ZEROS AFTER: OLD's bytes and zeros past them; BROKEN otherwise.
windows_list_state.py --watch PID FOLDER OLD_SIZE
    Watches FOLDER until its list.txt first changes its size, then kills
    PID: prints seen, or ended where the run ended first.
"""
import os
import signal
import sys
import time


def state(path, old_path):
    data = open(path, "rb").read()
    old = open(old_path, "rb").read()
    if data == old:
        return "OLD"
    if data.startswith(old) and data[len(old):].strip(b"\0") == b"":
        return "OLD, ZEROS AFTER"
    want = sorted(line.replace(b" ", b'\t"', 1) + b'"\r\n' for line in old.split(b"\n") if line)
    if sorted(line + b"\n" for line in data.split(b"\n") if line) == want:
        return "NEW"
    return "BROKEN"


def ended(pid):
    try:
        stat = open("/proc/%d/stat" % pid).read()
    except FileNotFoundError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


def watch(pid, folder, old_size):
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if os.stat(os.path.join(folder, "list.txt")).st_size != old_size:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:  # it ended as the list changed
                pass
            return "seen"
        if ended(pid):
            return "ended"
        time.sleep(0.0005)
    return "timeout"


if sys.argv[1] == "--watch":
    pid, folder, old_size = sys.argv[2:5]
    print(watch(int(pid), folder, int(old_size)))
else:
    print(state(sys.argv[1], sys.argv[2]))
