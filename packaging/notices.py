#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the third-party notices of the programs: the licence texts of the
libraries compiled into them, taken from the Debian copyright files of the
packages that provide them.

Usage: notices.py --output FILE [--windows] --library NAME=PACKAGE ...
"""
import argparse
import os
import subprocess
import sys

HEADER = """Third-party notices of tovik55

tovik55 is free software under the GNU General Public License, version 3 or
later (LICENSE). The programs contain code of the libraries below, under the
licences that follow. The web page's bundle has notices of its own, beside
it: share/tovik55/page/THIRD-PARTY-NOTICES.txt in an installed tree.
"""


WINDOWS_HEADER = """Third-party notices of tovik55.exe

tovik55.exe is free software under the GNU General Public License, version 3
or later (LICENSE.txt beside it). It is linked statically with the C++
runtime of GCC (under the GCC Runtime Library Exception) and with the
mingw-w64 runtime and its winpthreads library, whose notices follow.
"""


def package_version(package):
    try:
        done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("--windows", action="store_true", help="the notices of tovik55.exe")
    parser.add_argument("--library", action="append", default=[], metavar="NAME=PACKAGE",
                        help="a library and the Debian package whose copyright file holds its licence")
    args = parser.parse_args()
    parts = [WINDOWS_HEADER if args.windows else HEADER]
    for item in args.library:
        name, _, package = item.partition("=")
        copyright_file = os.path.join("/usr/share/doc", package, "copyright")
        version = package_version(package)
        title = "%s (Debian package %s%s)" % (name, package, " " + version if version else "")
        parts.append("=" * 78 + "\n" + title + "\n" + "=" * 78 + "\n")
        try:
            with open(copyright_file, encoding="utf-8") as text:
                parts.append(text.read())
        except OSError as error:
            print("notices: %s: %s; the notice of %s is left without its licence text" %
                  (copyright_file, error.strerror, name), file=sys.stderr)
            parts.append("The licence text was not found on the build machine (%s); see the library's "
                         "own sources.\n" % copyright_file)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "w", encoding="utf-8") as out:
        out.write("\n".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
