#!/usr/bin/env python3
"""The Scoop manifest made for the Windows .zip.

It validates against Scoop's published JSON schema, has every field a
portable .zip needs, describes the .zip as built (address, SHA-256, the
folder it unpacks from and the program in it), and its notes name every
package that login installs. Malformed inputs make no manifest.
Usage: scoop_manifest.py BUILD_DIR SOURCE_DIR VERSION SCHEMA_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import zipfile

from manifest_check import check, failures, login_ids, pack_zip, refuses, report

SKIP = 77

try:
    import jsonschema
except ImportError:
    print("SKIP: jsonschema is not installed (Debian: python3-jsonschema)")
    sys.exit(SKIP)

build, source, version, schema_dir = sys.argv[1:5]
schema_path = os.path.join(schema_dir, "schema.json")
if not os.path.isfile(schema_path):
    print(f"SKIP: the Scoop manifest schema is not at {schema_path}")
    sys.exit(SKIP)

script = os.path.join(source, "scripts", "scoop-manifest.sh")


def login_packages():
    """The names of the packages login installs: rclone, and each --id's first part."""
    return ["rclone"] + [identifier.split(".")[0] for identifier in login_ids(source)]


def make(work, *arguments):
    out = os.path.join(work, "manifest")
    result = subprocess.run(["bash", script, *arguments, out], capture_output=True, text=True)
    return result, os.path.join(out, "tarn-hosting.json")


with tempfile.TemporaryDirectory() as work:
    archive, digest = pack_zip(build, work, version)
    url = f"https://downloads.tarn-hosting.net/{version}/tarn-hosting-{version}-win64.zip"

    # Scoop compares hashes in lower case; an upper-case SHA256SUMS line is accepted.
    result, path = make(work, version, url, digest.upper())
    if result.returncode != 0:
        print(f"FAIL: scoop-manifest.sh exited {result.returncode}: {result.stderr}")
        sys.exit(1)
    with open(path) as f:
        manifest = json.load(f)
    with open(schema_path) as f:
        schema = json.load(f)
    validator = jsonschema.Draft7Validator(
        schema, format_checker=jsonschema.Draft7Validator.FORMAT_CHECKER)
    for error in validator.iter_errors(manifest):
        failures.append(f"{'/'.join(map(str, error.path))}: {error.message}")

    for field in ("version", "description", "homepage", "license", "url", "hash",
                  "extract_dir", "bin", "notes"):
        check(manifest.get(field), f"no {field}")
    check(manifest.get("version") == version, f"version {manifest.get('version')}")
    check(manifest.get("url") == url, f"url {manifest.get('url')}")
    check(manifest.get("hash") == digest, f"hash {manifest.get('hash')} is not the .zip's {digest}")
    program = f"{manifest.get('extract_dir')}/{manifest.get('bin')}"
    with zipfile.ZipFile(archive) as packed_zip:
        names = packed_zip.namelist()
        check(program in names and packed_zip.read(program)[:2] == b"MZ",
              f"{program} is not the Windows program in the .zip: {names}")
    notes = manifest.get("notes") or ""
    notes = " ".join(notes) if isinstance(notes, list) else notes
    check("tarn-hosting login" in notes, f"the notes do not name the login command: {notes}")
    for package in login_packages():
        check(package in notes, f"the notes do not name {package}, which login installs: {notes}")

    bad = [
        ("no version", ["", url, digest]),
        ("a version with a space", ["0.1 beta", url, digest]),
        ("a plain http address", [version, url.replace("https:", "http:"), digest]),
        ("an address with a quote", [version, url + '"', digest]),
        ("an address with a Scoop variable", [version, url + "?$version", digest]),
        ("a short digest", [version, url, digest[:63]]),
        ("a digest that is not hex", [version, url, "g" + digest[1:]]),
    ]
    refuses(make, bad)

report("Scoop manifest: valid, and describes the .zip")
