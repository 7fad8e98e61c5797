#!/usr/bin/env python3
"""Watches every process's command line and environment for a secret until a stop file appears.

Usage: process_list_sampler.py SECRET_FILE STOP_FILE WATCHED_WORD
The secret is read from a file (never an argument). Prints the number of scans, how many of them saw a
process whose command line contains WATCHED_WORD, and every process that showed the secret; exits 1
when the secret was seen.
"""
import os
import sys
import time


def scan(secret: bytes, watched: bytes):
    seen_watched = False
    leaks = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        for part in ("cmdline", "environ"):
            try:
                with open(f"/proc/{pid}/{part}", "rb") as handle:
                    data = handle.read()
            except OSError:
                continue
            if part == "cmdline" and watched in data:
                seen_watched = True
            if secret in data:
                shown = data.replace(b"\0", b" ")[:200]
                leaks.append(f"{pid} {part}: {shown!r}")
    return seen_watched, leaks


def main() -> int:
    secret_file, stop_file, watched = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    with open(secret_file, "rb") as handle:
        secret = handle.read().strip()
    scans = watched_scans = 0
    leaks = []
    while not os.path.exists(stop_file):
        seen, found = scan(secret, watched)
        scans += 1
        watched_scans += seen
        leaks.extend(found)
        time.sleep(0.001)
    print(f"scans {scans} watched {watched_scans} leaks {len(leaks)}")
    for leak in leaks:
        print("leak:", leak)
    return 1 if leaks else 0


if __name__ == "__main__":
    sys.exit(main())
