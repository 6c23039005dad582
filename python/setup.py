"""Builds and installs the dez Python package from this repository, offline:

    python3 -m pip install --no-build-isolation ./python

The compiled core is built by the project's CMake (pybind11 and numpy from Debian's packages), and the
package folder receives it together with libdezhost and the filter, which the host finds beside itself.
"""

import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("project(dez VERSION "):
                return line.split()[2]
    return "0"


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(_BUILD_BASE, "cmake")
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DDEZ_BUILD_PYTHON=ON", "-DDEZ_BUILD_TESTS=OFF", "-DDEZ_BUILD_TOOL=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "dez_python_core", "--parallel", jobs], check=True)
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        package = os.path.dirname(target)
        os.makedirs(package, exist_ok=True)
        core = glob.glob(os.path.join(build, "python", "dez", "_dez*.so"))
        if len(core) != 1:
            sys.exit(f"setup.py: the CMake build made no single _dez module in {build}/python/dez")
        shutil.copyfile(core[0], target)
        # The core's run path is its own folder: the host library and the filter go there.
        for pattern in ("libdezhost.so*", "libdezfilter.so"):
            for lib in glob.glob(os.path.join(build, "lib", "**", pattern), recursive=True):
                shutil.copyfile(lib, os.path.join(package, os.path.basename(lib)))


# Where the builds go: DEZ_PIP_BUILD_DIR, else a folder of the user's in the temporary directory, kept
# for the next install to build on; never the source tree, which an install leaves as it was.
# One per source tree, so that two checkouts never share a CMake cache.
_TREE = hashlib.sha1(ROOT.encode()).hexdigest()[:12]
_BUILD_BASE = os.environ.get("DEZ_PIP_BUILD_DIR") or os.path.join(tempfile.gettempdir(),
                                                                  f"dez-pip-build-{os.getuid()}-{_TREE}")
os.makedirs(_BUILD_BASE, exist_ok=True)
_OPTIONS = {"build": {"build_base": os.path.join(_BUILD_BASE, "setuptools")}, "egg_info": {"egg_base": _BUILD_BASE}}

setup(
    name="dez",
    options=_OPTIONS,
    version=project_version(),
    description="Read DataEase 4.x tables: records, numpy columns and pandas DataFrames",
    packages=["dez"],
    package_data={"dez": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("dez._dez", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
