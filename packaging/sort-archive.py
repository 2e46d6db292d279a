#!/usr/bin/env python3
"""Rewrites a .tar.gz in place with its members in name order.

A directory comes before what it holds. Every member keeps its name, mode,
owner and time as the archive had them. The gzip header is left to
strip-nondeterminism, which does not reorder a tar archive.
Usage: sort-archive.py ARCHIVE.tar.gz
"""
import gzip
import io
import os
import sys
import tarfile


def order(name):
    return name.rstrip("/").split("/")


def sort_tar_gz(path):
    with tarfile.open(path, "r:gz") as source:
        members = [(m, source.extractfile(m).read() if m.isfile() else None)
                   for m in source.getmembers()]
    members.sort(key=lambda pair: order(pair[0].name))
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=out) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as target:
            for member, data in members:
                target.addfile(member, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def main(path):
    if not path.endswith(".tar.gz"):
        sys.exit(f"sort-archive.py: not a .tar.gz: {path}")
    data = sort_tar_gz(path)
    with open(path + ".sorted", "wb") as target:
        target.write(data)
    os.replace(path + ".sorted", path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])
