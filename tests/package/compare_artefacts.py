#!/usr/bin/env python3
"""scripts/compare-artefacts.py names the file and the first member that
differs, inside the kinds of artefact a release holds.
Usage: compare_artefacts.py SOURCE_DIR BUILD_DIR PROGRAM
"""
import gzip
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

source, build, program = sys.argv[1:4]
compare = os.path.join(source, "scripts", "compare-artefacts.py")
failures = []


def tar_gz(members):
    """A .tar.gz of (name, content, mtime) regular files."""
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as archive:
            for name, content, mtime in members:
                info = tarfile.TarInfo(name)
                info.size, info.mtime = len(content), mtime
                archive.addfile(info, io.BytesIO(content))
    return out.getvalue()


def zip_file(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        for name, content in members:
            archive.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), content)
    return out.getvalue()


def ar(members):
    out = b"!<arch>\n"
    for name, content in members:
        out += f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{len(content):<10}`\n".encode()
        out += content + (b"\n" if len(content) % 2 else b"")
    return out


def rpm(work, epoch):
    """The .rpm of the build, packed with another SOURCE_DATE_EPOCH."""
    config = os.path.join(work, f"CPackConfig-{epoch}.cmake")
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        text = f.read()
    with open(config, "w") as f:
        f.write(text + f'\nset(CPACK_TARN_SOURCE_DATE_EPOCH "{epoch}")\n')
    out = os.path.join(work, f"rpm-{epoch}")
    subprocess.run(["cpack", "--config", config, "-G", "RPM", "-B", out], check=True,
                   capture_output=True)
    [name] = [n for n in os.listdir(out) if n.endswith(".rpm")]
    with open(os.path.join(out, name), "rb") as f:
        return f.read()


with open(program, "rb") as f:
    elf = f.read()
usage = elf.find(b"USAGE: tarn-hosting")
changed_elf = elf[:usage] + b"u" + elf[usage + 1:]
same = [("top/a", b"one", 1), ("top/b", b"two", 1)]

# (case, file name, bytes in build A, bytes in build B, expected report or None if equal)
cases = [
    ("identical files", "x.tar.gz", tar_gz(same), tar_gz(same), None),
    ("a member's time", "x.tar.gz", tar_gz(same), tar_gz([same[0], ("top/b", b"two", 2)]),
     "x.tar.gz: top/b (mtime: 1 vs 2)"),
    ("member order", "x.tar.gz", tar_gz(same), tar_gz(same[::-1]),
     "x.tar.gz: top/a in one build where the other has top/b"),
    ("a member's content in a .zip", "x.zip", zip_file([("a", b"one"), ("b", b"two")]),
     zip_file([("a", b"one"), ("b", b"twice")]), "x.zip: b: byte 2"),
    ("a file in the data of a .deb", "p.deb",
     ar([("debian-binary", b"2.0\n"), ("data.tar.gz", tar_gz(same))]),
     ar([("debian-binary", b"2.0\n"), ("data.tar.gz", tar_gz([same[0], ("top/b", b"TWO", 1)]))]),
     "p.deb: data.tar.gz: top/b: byte 0"),
    ("a section of a program", "tarn-hosting", elf, changed_elf,
     "tarn-hosting: .rodata: byte "),
    ("plain bytes", "SHA256SUMS", b"abc\n", b"abd\n", "SHA256SUMS: byte 2"),
]
have_rpm = shutil.which("rpmbuild") is not None

with tempfile.TemporaryDirectory() as work:
    if have_rpm:
        cases.append(("the build time of an .rpm", "p.rpm", rpm(work, 1700000000),
                      rpm(work, 1700000002), "p.rpm: header tag 1006 (BUILDTIME)"))
    for case, name, a, b, expected in cases:
        for side, data in (("a", a), ("b", b)):
            os.makedirs(os.path.join(work, side), exist_ok=True)
            with open(os.path.join(work, side, name), "wb") as f:
                f.write(data)
        result = subprocess.run([sys.executable, compare, os.path.join(work, "a"),
                                 os.path.join(work, "b"), name], capture_output=True, text=True)
        report = result.stdout.strip()
        if expected is None:
            ok = result.returncode == 0 and report == f"same: {name}"
        else:
            ok = result.returncode == 1 and report.startswith(f"DIFFERS: {expected}")
        if not ok:
            failures.append(f"{case}: exit {result.returncode}, printed {report!r}{result.stderr}")

    # A file that only one build made.
    os.makedirs(os.path.join(work, "a", "dist"))
    os.makedirs(os.path.join(work, "b", "dist"))
    open(os.path.join(work, "a", "dist", "extra.zip"), "wb").close()
    result = subprocess.run([sys.executable, compare, os.path.join(work, "a"),
                             os.path.join(work, "b"), "dist"], capture_output=True, text=True)
    expected = "DIFFERS: dist/extra.zip: present in one build only"
    if result.returncode != 1 or expected not in result.stdout:
        failures.append(f"a file of one build only: {result.stdout!r}")

for failure in failures:
    print(f"FAIL: {failure}")
if not have_rpm:
    print("rpmbuild is not installed: the .rpm case was left out")
if not failures:
    print("compare-artefacts: every difference named")
sys.exit(1 if failures else 0)
