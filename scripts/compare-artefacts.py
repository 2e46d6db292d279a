#!/usr/bin/env python3
"""Compares the artefacts of two builds byte for byte.

Usage: compare-artefacts.py ROOT_A ROOT_B PATH...
Each PATH, relative to both roots, names a file or a directory (all files in
it). For every file that differs it prints the file and the first member
that differs, descending into what the member holds: the members of an ar
archive (.deb), a tar archive (compressed or not), a .zip, an .rpm (lead,
header tags, payload files), and the sections of an ELF or PE program.
Exit status 0 when every file is identical, 1 otherwise.
"""
import bz2
import gzip
import io
import lzma
import os
import struct
import sys
import tarfile
import zipfile


def ar_members(data):
    members, pos = [], 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("ascii", "replace").strip().rstrip("/")
        size = int(header[48:58].decode("ascii").strip())
        # The time, owner and mode; the size shows in the content.
        members.append((name, {"header": header[16:48]}, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + (size & 1)
    return members


def tar_members(data):
    members = []
    if data[:2] == b"\x1f\x8b":
        # Bytes 4-9: the time, the flags and the system that wrote it.
        members.append(("(gzip header)", {"header": data[:10]}, b""))
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as archive:
        for m in archive.getmembers():
            meta = {"type": m.type, "mode": oct(m.mode), "owner": (m.uid, m.gid, m.uname, m.gname),
                    "mtime": m.mtime, "link": m.linkname}
            content = archive.extractfile(m).read() if m.isfile() else b""
            members.append((m.name, meta, content))
    return members


def zip_members(data):
    members = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for i in archive.infolist():
            meta = {"time": i.date_time, "attributes": hex(i.external_attr),
                    "system": i.create_system, "method": i.compress_type, "extra": i.extra,
                    "comment": i.comment}
            members.append((i.filename, meta, archive.read(i)))
    return members


# Names of the tags that a build may change.
RPM_TAGS = {1000: "NAME", 1001: "VERSION", 1002: "RELEASE", 1004: "SUMMARY", 1005: "DESCRIPTION",
            1006: "BUILDTIME", 1007: "BUILDHOST", 1009: "SIZE", 1028: "FILESIZES",
            1030: "FILEMODES", 1034: "FILEMTIMES", 1035: "FILEDIGESTS", 1039: "FILEUSERNAME",
            1040: "FILEGROUPNAME", 1044: "SOURCERPM", 1080: "CHANGELOGTIME",
            1081: "CHANGELOGNAME", 1082: "CHANGELOGTEXT", 1122: "OPTFLAGS", 1132: "PLATFORM",
            5092: "PAYLOADDIGEST"}


def rpm_header(data, pos, label):
    """The tags of the header at pos, as members; and the position after it."""
    count, size = struct.unpack(">II", data[pos + 8:pos + 16])
    index, store = pos + 16, pos + 16 + 16 * count
    entries = [struct.unpack(">iiii", data[index + 16 * k:index + 16 * k + 16])
               for k in range(count)]
    offsets = sorted(e[2] for e in entries) + [size]
    members = []
    for tag, kind, offset, number in entries:
        end = min(o for o in offsets if o > offset) if offset < size else size
        tag_name = f"{label} tag {tag}" + (f" ({RPM_TAGS[tag]})" if tag in RPM_TAGS else "")
        members.append((tag_name, {"type": kind, "count": number},
                        data[store + offset:store + end]))
    return members, store + size


def cpio_members(data):
    members, pos = [], 0
    while pos + 110 <= len(data) and data[pos:pos + 6] in (b"070701", b"070702"):
        fields = [int(data[pos + 6 + 8 * k:pos + 14 + 8 * k], 16) for k in range(13)]
        name_size, file_size = fields[11], fields[6]
        name_end = pos + 110 + name_size
        name = data[pos + 110:name_end - 1].decode("utf-8", "replace")
        start = (name_end + 3) & ~3
        if name == "TRAILER!!!":
            break
        meta = {"mode": oct(fields[1]), "owner": fields[2:4], "mtime": fields[5]}
        members.append((name, meta, data[start:start + file_size]))
        pos = (start + file_size + 3) & ~3
    return members


def decompress(data):
    if data[:2] == b"\x1f\x8b":
        return gzip.decompress(data)
    if data[:6] == b"\xfd7zXZ\x00":
        return lzma.decompress(data)
    if data[:3] == b"BZh":
        return bz2.decompress(data)
    return None


def rpm_members(data):
    """The lead, the header, the payload's files, then the signature: the
    signature holds digests of the rest, so it differs whenever they do."""
    members = [("(lead)", {}, data[:96])]
    signature, pos = rpm_header(data, 96, "signature")
    pos = (pos + 7) & ~7
    header, pos = rpm_header(data, pos, "header")
    members += header
    payload = decompress(data[pos:])
    if payload is None:
        members.append(("(payload)", {}, data[pos:]))
    else:
        members += [("payload " + name, meta, content)
                    for name, meta, content in cpio_members(payload)]
    return members + signature


def elf_members(data):
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    sections = [struct.unpack_from("<IIQQQQ", data, shoff + k * shentsize) for k in range(shnum)]
    names_offset = sections[shstrndx][4]

    def name(n):
        end = data.index(b"\0", names_offset + n)
        return data[names_offset + n:end].decode("ascii", "replace")

    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    members = [("(ELF header)", {}, data[:64]),
               ("(program headers)", {}, data[phoff:phoff + phnum * phentsize])]
    for n, kind, _, _, offset, size in sections:
        if kind != 8:  # SHT_NOBITS occupies no bytes in the file
            members.append((name(n) or "(null section)", {}, data[offset:offset + size]))
    members.append(("(section headers)", {}, data[shoff:shoff + shnum * shentsize]))
    return members


def pe_members(data):
    pe, = struct.unpack_from("<I", data, 0x3C)
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    members = [("(DOS header)", {}, data[:pe]),
               ("(COFF file header)", {}, data[pe:pe + 24]),
               ("(optional header)", {}, data[pe + 24:table])]
    for k in range(count):
        entry = data[table + 40 * k:table + 40 * k + 40]
        name = entry[:8].rstrip(b"\0").decode("ascii", "replace")
        raw_size, raw_pointer = struct.unpack_from("<II", entry, 16)
        members.append((name, {"header": entry}, data[raw_pointer:raw_pointer + raw_size]))
    return members


def members_of(name, data):
    """The members of data in file order, or None if it is no container."""
    try:
        if data[:8] == b"!<arch>\n":
            return ar_members(data)
        if data[:4] == b"\xed\xab\xee\xdb":
            return rpm_members(data)
        if data[:4] == b"PK\x03\x04":
            return zip_members(data)
        if data[:4] == b"\x7fELF" and data[4] == 2:
            return elf_members(data)
        if data[:2] == b"MZ" and len(data) > 0x40:
            return pe_members(data)
        if ".tar" in name or data[257:262] == b"ustar":
            return tar_members(data)
    except (ValueError, struct.error, tarfile.TarError, zipfile.BadZipFile, OSError, EOFError):
        return None
    return None


def first_difference(name, a, b):
    """Where a and b first differ: a list of member names, innermost last."""
    ma, mb = members_of(name, a), members_of(name, b)
    if ma is None or mb is None:
        offset = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
        return [f"byte {offset}"]
    for k in range(max(len(ma), len(mb))):
        if k >= len(ma) or k >= len(mb):
            extra = (ma if k < len(ma) else mb)[k][0]
            return [f"{extra} (present in one build only)"]
        (na, meta_a, ca), (nb, meta_b, cb) = ma[k], mb[k]
        if na != nb:
            return [f"{na} in one build where the other has {nb}"]
        changed = [key for key in meta_a if meta_a[key] != meta_b.get(key)]
        if changed:
            return [f"{na} ({', '.join(changed)}: {meta_a[changed[0]]!r} vs "
                    f"{meta_b[changed[0]]!r})"]
        if ca != cb:
            return [na] + first_difference(na, ca, cb)
    return ["(the same members, packed differently)"]


def files_under(root, path):
    full = os.path.join(root, path)
    if os.path.isdir(full):
        return sorted(os.path.relpath(os.path.join(d, f), root)
                      for d, _, files in os.walk(full) for f in files)
    return [path]


def main(root_a, root_b, paths):
    status = 0
    for path in paths:
        names = sorted(set(files_under(root_a, path)) | set(files_under(root_b, path)))
        for name in names:
            fa, fb = os.path.join(root_a, name), os.path.join(root_b, name)
            if not (os.path.isfile(fa) and os.path.isfile(fb)):
                print(f"DIFFERS: {name}: present in one build only")
                status = 1
                continue
            with open(fa, "rb") as a, open(fb, "rb") as b:
                da, db = a.read(), b.read()
            if da == db:
                print(f"same: {name}")
            else:
                print(f"DIFFERS: {name}: " + ": ".join(first_difference(name, da, db)))
                status = 1
    return status


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip())
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
