"""What the checks of the package managers' manifests share: the record of
failures, the packages login installs, the .zip the manifests describe, the
refusal of malformed arguments and the closing report."""
import hashlib
import os
import re
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def login_ids(source):
    """The identifiers login passes after --id; it also installs the package named rclone."""
    with open(os.path.join(source, "src", "commands", "login.cpp")) as f:
        text = f.read()
    ids = re.findall(r'"--id"\s*,\s*"([^"]+)"', text)
    check(len(ids) == 3, f"expected three --id packages in login.cpp, found {ids}")
    check('"rclone"' in text, "login.cpp no longer installs the package named rclone")
    return ids


def pack_zip(build, work, version, env=None):
    """The Windows .zip as CPack makes it in `work`, and its SHA-256."""
    packed = subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"),
                             "-G", "ZIP", "-B", os.path.join(work, "out")],
                            capture_output=True, text=True, env=env)
    if packed.returncode != 0:
        print(packed.stdout + packed.stderr)
        sys.exit(1)
    archive = os.path.join(work, "out", f"tarn-hosting-{version}-win64.zip")
    with open(archive, "rb") as f:
        return archive, hashlib.sha256(f.read()).hexdigest()


def refuses(make, cases):
    """Each malformed argument list: refused with a message, and nothing written.
    `make(folder, *arguments)` runs the script and gives its result and what it would write."""
    for case, arguments in cases:
        with tempfile.TemporaryDirectory() as scratch:
            result, out = make(scratch, *arguments)
            check(result.returncode != 0, f"{case}: accepted")
            check(not os.path.exists(out), f"{case}: wrote {out}")
            check(result.stderr.strip() != "", f"{case}: no message on standard error")


def report(passed):
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(passed)
    sys.exit(1 if failures else 0)
