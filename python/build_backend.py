"""The build backend of `python3 -m pip install .`: builds the package with CMake, offline.

pip runs these hooks (PEP 517) with the interpreter it installs for; the backend needs nothing
beyond the standard library, so pip's isolated build environment installs nothing. The build
configures the project's CMake tree in a temporary folder for that interpreter (Python's
development files and pybind11 must be installed: Debian's python3-dev and pybind11-dev),
builds the extension module with the pure Python part, and packs them into a wheel.
CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs (default: every processor).
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NAME = "tabkit"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(tabkit VERSION ([0-9.]+)", text)[1]


def _metadata():
    return "\n".join([
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {_version()}",
        "Summary: Tables as pandas DataFrames; holepunch and reweigh in-process on the tabkit "
        "library",
        "Requires-Python: >=3.9",
        "Requires-Dist: numpy",
        "Requires-Dist: pandas",
        "Provides-Extra: plots",
        "Requires-Dist: matplotlib; extra == \"plots\"",
        "",
    ])


def _tag():
    version = f"{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"cp{version}-cp{version}-{platform}"


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    folder = Path(metadata_directory) / _dist_info()
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "METADATA").write_text(_metadata())
    return folder.name


def _build(build_dir):
    print(f"tabkit: building the Python package for {sys.executable} "
          f"(Python {sys.version.split()[0]})", file=sys.stderr)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                    "-DTABKIT_TESTS=OFF", f"-DPython_EXECUTABLE={sys.executable}"], check=True,
                   stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "tabkit_python", "-j", jobs],
                   check=True, stdout=sys.stderr)
    package = build_dir / "python" / NAME
    if not any(package.glob("_tabkit*.so")):
        sys.exit("tabkit: the extension module was not built: Python's development files and "
                 "pybind11 are needed (Debian packages python3-dev, pybind11-dev)")
    return package


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel = f"{NAME}-{_version()}-{_tag()}.whl"
    with tempfile.TemporaryDirectory(prefix="tabkit-wheel-") as temporary:
        package = _build(Path(temporary))
        files = {f"{NAME}/{p.name}": p.read_bytes() for p in sorted(package.iterdir())
                 if p.is_file() and p.suffix in (".py", ".pyi", ".so", ".typed")}
        info = _dist_info()
        files[f"{info}/METADATA"] = _metadata().encode()
        files[f"{info}/WHEEL"] = "\n".join([
            "Wheel-Version: 1.0", "Generator: tabkit build_backend", "Root-Is-Purelib: false",
            f"Tag: {_tag()}", ""]).encode()
        files[f"{info}/top_level.txt"] = f"{NAME}\n".encode()
        record = [_record_line(name, data) for name, data in files.items()]
        record.append(f"{info}/RECORD,,")
        files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
        with zipfile.ZipFile(Path(wheel_directory) / wheel, "w", zipfile.ZIP_DEFLATED) as out:
            for name, data in files.items():
                out.writestr(name, data)
    return wheel
