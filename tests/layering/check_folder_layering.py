#!/usr/bin/env python3
"""Fails when a folder under app/ includes a header from a folder it may not use.

The allowed uses are the one-way order of the README's layout table; folders not named there
(new subsystems) may use everything but frame/.
"""
import pathlib
import re
import sys

ALLOWED = {
    "core": set(),
    "backend": {"core"},
    "pipeline": {"core", "backend"},
    "ui": {"core"},
    "accounts": {"core", "backend", "ui"},
    "organizer": {"core", "backend", "pipeline", "ui"},
    "workspace": {"core", "backend", "pipeline", "ui", "organizer"},
    "server": {"core", "backend", "pipeline", "ui", "accounts", "workspace"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def main() -> int:
    app = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "app")
    folders = sorted(p.name for p in app.iterdir() if p.is_dir())
    allowed = dict(ALLOWED)
    for folder in folders:
        if folder == "frame":
            allowed[folder] = set(folders) - {folder}
        elif folder not in allowed:
            allowed[folder] = set(folders) - {folder, "frame"}
    problems = []
    for folder in folders:
        for source in sorted((app / folder).rglob("*")):
            if source.suffix not in {".h", ".cpp"}:
                continue
            for used in INCLUDE.findall(source.read_text(encoding="utf-8")):
                if used != folder and used in folders and used not in allowed[folder]:
                    problems.append(f"{source}: {folder}/ may not include {used}/")
    for problem in problems:
        print(problem)
    print(f"layering: {len(problems)} forbidden include(s) in {len(folders)} folders")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
