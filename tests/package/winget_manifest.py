#!/usr/bin/env python3
"""The Windows .zip, and the manifest for the Windows package manager made for it.

The .zip, packed in a time zone far from UTC, holds its members in name
order with SOURCE_DATE_EPOCH as their time. Each manifest file validates
against the published JSON schema of its kind; together they describe the
.zip as built (address, SHA-256, the program inside it) and declare the
packages that login installs. Malformed inputs make no manifest.
Usage: winget_manifest.py BUILD_DIR SOURCE_DIR VERSION SCHEMA_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

from manifest_check import check, failures, login_ids, pack_zip, refuses, report

SKIP = 77

try:
    import jsonschema
    import yaml
except ImportError as missing:
    print(f"SKIP: {missing.name} is not installed (Debian: python3-yaml, python3-jsonschema)")
    sys.exit(SKIP)

build, source, version, schemas = sys.argv[1:5]
if not os.path.isdir(schemas):
    print(f"SKIP: the manifest schemas are not at {schemas}")
    sys.exit(SKIP)

script = os.path.join(source, "scripts", "winget-manifest.sh")
identifier = "TarnHosting.TarnHosting"
kinds = {  # file name -> (ManifestType, schema)
    f"{identifier}.yaml": ("version", "manifest.version.1.10.0.json"),
    f"{identifier}.locale.en-US.yaml": ("defaultLocale", "manifest.defaultLocale.1.10.0.json"),
    f"{identifier}.installer.yaml": ("installer", "manifest.installer.1.10.0.json"),
}


def login_packages():
    """The identifiers login passes after --id, and rclone's for the one it names."""
    return set(login_ids(source)) | {"Rclone.Rclone"}


def load_schema(name):
    with open(os.path.join(schemas, name)) as f:
        return json.load(f)


def make(work, *arguments):
    out = os.path.join(work, "manifest")
    result = subprocess.run(["bash", script, *arguments, out], capture_output=True, text=True)
    return result, out


with tempfile.TemporaryDirectory() as work:
    archive, digest = pack_zip(build, work, version,
                               env={**os.environ, "TZ": "Pacific/Kiritimati"})
    with open(os.path.join(build, "CPackConfig.cmake")) as f:
        epoch = int(re.search(r'set\(CPACK_TARN_SOURCE_DATE_EPOCH "(\d+)"\)', f.read()).group(1))
    top = f"tarn-hosting-{version}-win64/"
    with zipfile.ZipFile(archive) as packed_zip:
        entries = [(i.filename, i.date_time) for i in packed_zip.infolist()]
    stamp = time.gmtime(epoch - epoch % 2)[:6]  # a zip entry's time counts in steps of 2 s
    check(entries == [(top + "README.md", stamp), (top + "tarn-hosting.exe", stamp)],
          f"the .zip's members and times: {entries}, expected {stamp}")
    url = f"https://downloads.tarn-hosting.net/{version}/tarn-hosting-{version}-win64.zip"

    result, out = make(work, version, url, digest)
    if result.returncode != 0:
        print(f"FAIL: winget-manifest.sh exited {result.returncode}: {result.stderr}")
        sys.exit(1)
    check(sorted(os.listdir(out)) == sorted(kinds), f"manifest files: {sorted(os.listdir(out))}")

    documents = {}
    for name, (kind, schema_name) in kinds.items():
        path = os.path.join(out, name)
        if not os.path.exists(path):
            continue
        with open(path) as f:
            document = yaml.safe_load(f)
        documents[kind] = document
        validator = jsonschema.Draft7Validator(load_schema(schema_name))
        for error in validator.iter_errors(document):
            failures.append(f"{name}: {'/'.join(map(str, error.path))}: {error.message}")
        check(document.get("ManifestType") == kind,
              f"{name}: ManifestType {document.get('ManifestType')}")
        check(document.get("ManifestVersion") == "1.10.0", f"{name}: ManifestVersion")
        check(document.get("PackageIdentifier") == identifier, f"{name}: PackageIdentifier")
        check(document.get("PackageVersion") == version, f"{name}: PackageVersion")

    if len(documents) == 3:
        check(documents["version"]["DefaultLocale"] == documents["defaultLocale"]["PackageLocale"],
              "DefaultLocale does not name the locale file's PackageLocale")
        installer = documents["installer"]
        check(installer.get("InstallerType") == "zip", "InstallerType is not zip")
        check(installer.get("NestedInstallerType") == "portable",
              "NestedInstallerType is not portable")
        nested = installer.get("NestedInstallerFiles") or [{}]
        check(len(nested) == 1 and nested[0].get("PortableCommandAlias") == "tarn-hosting",
              f"NestedInstallerFiles: {nested}")
        program = nested[0].get("RelativeFilePath", "").replace("\\", "/")
        with zipfile.ZipFile(archive) as packed_zip:
            names = packed_zip.namelist()
            check(program in names, f"{program} is not in the .zip: {names}")
            check(program.endswith("/tarn-hosting.exe") and program in names and
                  packed_zip.read(program)[:2] == b"MZ", f"{program} is not the Windows program")
        [entry] = installer.get("Installers") or [{}]
        check(entry.get("InstallerUrl") == url, f"InstallerUrl: {entry.get('InstallerUrl')}")
        check(str(entry.get("InstallerSha256", "")).lower() == digest,
              f"InstallerSha256 {entry.get('InstallerSha256')} is not the .zip's {digest}")
        check(entry.get("Architecture") == "x64", f"Architecture: {entry.get('Architecture')}")
        declared = [d.get("PackageIdentifier") for d in
                    (installer.get("Dependencies") or {}).get("PackageDependencies") or []]
        check(sorted(declared) == sorted(login_packages()),
              f"dependencies {declared}, login installs {sorted(login_packages())}")

    # Malformed arguments: refused, and nothing written.
    bad = [
        ("no version", ["", url, digest]),
        ("a version with a space", ["0.1 beta", url, digest]),
        ("a plain http address", [version, url.replace("https:", "http:"), digest]),
        ("an address with a space", [version, url + " x", digest]),
        ("a short digest", [version, url, digest[:63]]),
        ("a digest that is not hex", [version, url, "g" + digest[1:]]),
    ]
    refuses(make, bad)

report("winget manifest: valid, and describes the .zip")
