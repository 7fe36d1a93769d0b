#!/usr/bin/env python3
"""What an in-place run left of a list, for tests/windows_in_place.sh.

windows_list_state.py LIST OLD
    OLD: LIST holds OLD's bytes; NEW: every line of a whole shuffle of OLD;
    OLD, ZEROS AFTER: OLD's bytes and zeros past them; BROKEN otherwise.
windows_list_state.py --watch PID WHAT FOLDER OLD_SIZE NEW_SIZE
    Watches FOLDER until its list.txt first changes its size (WHAT is list),
    or until a hidden new list there holds NEW_SIZE bytes (WHAT is hidden),
    then kills PID: prints seen, or ended where the run ended first.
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


def hidden_size(folder):
    for name in os.listdir(folder):
        if ".mapshuffle-" in name:
            try:
                return os.stat(os.path.join(folder, name)).st_size
            except FileNotFoundError:
                pass
    return None


def ended(pid):
    try:
        stat = open("/proc/%d/stat" % pid).read()
    except FileNotFoundError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


def stop(pid):
    """Stops the run and waits until each of its threads has stopped."""
    os.kill(pid, signal.SIGSTOP)
    while True:
        try:
            states = [open("/proc/%d/task/%s/stat" % (pid, task)).read()
                      for task in os.listdir("/proc/%d/task" % pid)]
        except FileNotFoundError:
            return
        if all(stat[stat.rindex(")") + 2] in "TtZ" for stat in states):
            return


def watch(pid, what, folder, old_size, new_size):
    """The run goes on freely until its hidden file is there, then a step
    at a time, stopped at each look, and in the shortest steps once that
    file holds the whole new list: the moments after it, before the move
    or while the old file takes the new list's space, are too short to
    catch on the fly."""
    deadline = time.monotonic() + 120
    hidden = None
    while time.monotonic() < deadline:
        if hidden is not None:
            stop(pid)
        hidden = hidden_size(folder)
        if what == "list":
            met = os.stat(os.path.join(folder, "list.txt")).st_size != old_size
        else:
            met = hidden == new_size
        if met:
            os.kill(pid, signal.SIGKILL)
            return "seen"
        if ended(pid):
            return "ended"
        if hidden is not None:
            os.kill(pid, signal.SIGCONT)
        time.sleep(0.00002 if hidden == new_size else 0.0005)
    return "timeout"


if sys.argv[1] == "--watch":
    pid, what, folder, old_size, new_size = sys.argv[2:7]
    print(watch(int(pid), what, folder, int(old_size), int(new_size)))
else:
    print(state(sys.argv[1], sys.argv[2]))
