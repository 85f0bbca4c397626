# The package's build on the project's CMake: python/CMakeLists.txt, as a
# project of its own over the library's sources, builds the extension
# (target tavrinel_python, in parallel) and tells the package's version, the
# project's one version. The library's sources are the checkout above this
# directory, or lib/ in an sdist, which `setup.py sdist` fills so that the
# sdist builds on its own. CMake finds xxhash's header as the library's
# build does; CMAKE_ARGS adds arguments to its configuration (as
# -DTAVRINEL_XXHASH_HEADER=FILE), CMAKE_BUILD_PARALLEL_LEVEL sets the jobs
# (default: one per core).
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

here = os.path.dirname(os.path.abspath(__file__))
bundled = os.path.join(here, "lib")
root = bundled if os.path.isdir(bundled) else os.path.dirname(here)
# What an sdist carries of the project, relative to its root.
LIBRARY_FILES = ["CMakeLists.txt", "LICENSE", "cmake", "include", "src"]
# One CMake build tree for each Python the package is built for.
cmake_build = os.path.join(here, "build", "cmake" + sysconfig.get_config_var("EXT_SUFFIX").rsplit(".", 1)[0])


def configure():
    """Configures the CMake build (again, where it exists: a quick no-op);
    returns the project's version it reports."""
    args = ["cmake", "-S", here, "-B", cmake_build, "-DCMAKE_BUILD_TYPE=Release",
            "-DTAVRINEL_SOURCE_DIR=" + root, "-DPython3_EXECUTABLE=" + sys.executable]
    if "CMAKE_GENERATOR" not in os.environ and shutil.which("ninja") and \
            not os.path.exists(os.path.join(cmake_build, "CMakeCache.txt")):
        args += ["-G", "Ninja"]
    try:
        import pybind11

        args.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
    except (ImportError, AttributeError):
        pass  # CMake looks for pybind11 where it is installed
    args += shlex.split(os.environ.get("CMAKE_ARGS", ""))
    try:
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    except FileNotFoundError:
        raise SystemExit("setup.py: cmake not found: the package is built with CMake 3.25 or later")
    except subprocess.CalledProcessError:
        raise SystemExit("setup.py: CMake's configuration failed (its messages are above)")
    with open(os.path.join(cmake_build, "version.txt"), encoding="utf-8") as f:
        return f.read().strip()


class build_with_cmake(build_ext):
    """Builds the extension with CMake and installs it where setuptools
    expects it (the wheel's tree, or beside the sources when in place)."""

    def build_extension(self, ext):
        configure()
        build = ["cmake", "--build", cmake_build, "--target", "tavrinel_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(build, check=True)
        prefix = os.path.dirname(os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name))))
        subprocess.run(["cmake", "--install", cmake_build, "--component", "python", "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)


class sdist_with_library(sdist):
    """An sdist that carries the library's sources in lib/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        for name in LIBRARY_FILES:
            source, target = os.path.join(root, name), os.path.join(base_dir, "lib", name)
            if os.path.isdir(source):
                shutil.copytree(source, target)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(source, target)


# The licence, beside setup.py where the wheel and the sdist take it from.
if root != bundled:
    shutil.copyfile(os.path.join(root, "LICENSE"), os.path.join(here, "LICENSE"))

setup(
    version=configure(),
    cmdclass={"build_ext": build_with_cmake, "sdist": sdist_with_library},
    ext_modules=[Extension("tavrinel._tavrinel", sources=[])],
)
