#!/usr/bin/env python3
"""Checks the code signature of a thin 64-bit Mach-O program.

Apple silicon runs a program only when its signature holds: the load command
LC_CODE_SIGNATURE points to an embedded signature whose code directory
(ad hoc, SHA-256) has one hash for every page of the program up to the
signature, and each hash must be that of the page as it is now. A change to
the program after it was linked (a strip, say) leaves the load command in
place and breaks the hashes.
Usage: code_signature.py PROGRAM
"""
import hashlib
import struct
import sys

MH_MAGIC_64 = 0xFEEDFACF
LC_CODE_SIGNATURE = 0x1D
CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CS_ADHOC = 0x2
CS_HASHTYPE_SHA256 = 2


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, ncmds = struct.unpack_from("<I12xI", data, 0)
    if magic != MH_MAGIC_64:
        return "not a thin 64-bit Mach-O program"
    position, signature = 32, None
    for _ in range(ncmds):
        command, size = struct.unpack_from("<II", data, position)
        if command == LC_CODE_SIGNATURE:
            signature = struct.unpack_from("<II", data, position + 8)
        position += size
    if signature is None:
        return "no LC_CODE_SIGNATURE"
    offset, size = signature
    blob = data[offset:offset + size]
    if len(blob) != size or size < 12:
        return f"the signature ({offset}, {size} bytes) lies beyond the end of the program"
    magic, _, count = struct.unpack_from(">III", blob, 0)
    if magic != CSMAGIC_EMBEDDED_SIGNATURE:
        return f"the signature starts with {magic:#x}, not an embedded signature"
    directories = [at for _, at in (struct.unpack_from(">II", blob, 12 + 8 * i)
                                    for i in range(count))
                   if struct.unpack_from(">I", blob, at)[0] == CSMAGIC_CODEDIRECTORY]
    if not directories:
        return "the signature has no code directory"
    for at in directories:
        (flags, hash_offset, _, _, code_count, code_limit, hash_size, hash_type, _,
         page_shift) = struct.unpack_from(">8xIIIIIIBBBB", blob, at + 4)
        if not flags & CS_ADHOC:
            return f"the code directory's flags {flags:#x} do not say ad hoc"
        if hash_type != CS_HASHTYPE_SHA256 or hash_size != 32:
            return f"hash type {hash_type} of {hash_size} bytes, not SHA-256"
        if code_limit != offset:
            return f"the signature covers {code_limit} bytes, the program has {offset} before it"
        page = 1 << page_shift
        if code_count != -(-code_limit // page):
            return f"{code_count} page hashes for {code_limit} bytes in pages of {page}"
        for i in range(code_count):
            start = at + hash_offset + 32 * i
            signed = blob[start:start + 32]
            actual = hashlib.sha256(data[i * page:min((i + 1) * page, code_limit)]).digest()
            if signed != actual:
                return f"page {i} differs from its hash in the signature"
    return None


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    problem = check(sys.argv[1])
    if problem:
        print(f"FAIL: {sys.argv[1]}: {problem}")
        sys.exit(1)
    print(f"{sys.argv[1]}: signed ad hoc, and every page matches its hash")
