#!/usr/bin/env python3
"""Rewrites a .tar.gz or a .zip in place with its members in name order.

A directory comes before what it holds. Every member keeps its name, mode,
owner and time as the archive had them; the gzip header carries no time and
no name, and the zip entries carry no extra fields.
Usage: sort-archive.py ARCHIVE
"""
import gzip
import io
import os
import sys
import tarfile
import zipfile


def order(name):
    return name.rstrip("/").split("/")


def sort_tar_gz(path):
    with tarfile.open(path, "r:gz") as source:
        members = [(m, source.extractfile(m).read() if m.isfile() else None)
                   for m in source.getmembers()]
    members.sort(key=lambda pair: order(pair[0].name))
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=out, mtime=0) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as target:
            for member, data in members:
                target.addfile(member, io.BytesIO(data) if data is not None else None)
    return out.getvalue()


def sort_zip(path):
    out = io.BytesIO()
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(out, "w") as target:
        for info in sorted(source.infolist(), key=lambda i: order(i.filename)):
            copy = zipfile.ZipInfo(info.filename, date_time=info.date_time)
            copy.external_attr = info.external_attr
            copy.create_system = info.create_system
            target.writestr(copy, source.read(info), compress_type=zipfile.ZIP_DEFLATED,
                            compresslevel=9)
    return out.getvalue()


def main(path):
    if path.endswith(".tar.gz"):
        data = sort_tar_gz(path)
    elif path.endswith(".zip"):
        data = sort_zip(path)
    else:
        sys.exit(f"sort-archive.py: not a .tar.gz or a .zip: {path}")
    with open(path + ".sorted", "wb") as target:
        target.write(data)
    os.replace(path + ".sorted", path)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(sys.argv[1])
