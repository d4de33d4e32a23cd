"""The tracked C and C++ sources and headers are as .clang-format formats them.

Runs clang-format --dry-run -Werror over every file git tracks with a .c, .cpp or .h ending
(assembly is not formatted; regions between "clang-format off" and "clang-format on" keep
their shape) and lists the files it would change. The layout it checks is that of Debian's
clang-format (scripts/packages.txt); another version may format some constructs otherwise.

    format_test.py --source DIR
"""

import argparse
import os
import subprocess
import sys

PATTERNS = ("*.c", "*.cpp", "*.h")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the repository's top directory")
    args = parser.parse_args(argv)
    files = subprocess.run(["git", "-C", args.source, "ls-files", "--", *PATTERNS],
                           stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    # A tracked file deleted in the working tree (a removal not committed yet) is no source.
    files = [f for f in files if os.path.exists(os.path.join(args.source, f))]
    if not files:
        print("no sources found", file=sys.stderr)
        return 1
    result = subprocess.run(["clang-format", "--dry-run", "-Werror", *files], cwd=args.source,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    unformatted = sorted({line.split(":", 1)[0] for line in result.stderr.splitlines()
                          if ": error:" in line})
    for path in unformatted:
        print(f"not formatted: {path}")
    if result.returncode != 0 and not unformatted:
        print(result.stderr, file=sys.stderr)
    print(f"{len(files)} files, {len(unformatted)} not formatted")
    return 0 if result.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
