# The extension module, compiled from the library's own sources: those the
# CMake build compiles into the C++ library (read from CMakeLists.txt), and
# the version header filled from its project() line, as CMake does, so that
# the package's version is the project's one version. In a checkout they are
# found above python/; `setup.py sdist` copies them into the sdist's lib/, so
# that the sdist builds on its own. xxhash's header comes from the system
# (Debian's libxxhash-dev), as for the CMake build.
import glob
import os
import re
import shutil

import pybind11
from setuptools import Extension, setup
from setuptools.command.sdist import sdist

here = os.path.dirname(os.path.abspath(__file__))
bundled = os.path.join(here, "lib")
root = bundled if os.path.isdir(bundled) else os.path.dirname(here)
# What an sdist carries of the project, relative to its root.
LIBRARY_FILES = ["CMakeLists.txt", "LICENSE", "cmake/tavrinel_version.h.in", "include/*", "src/*/*"]


def read(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return f.read()


cmake_lists = read(root, "CMakeLists.txt")
version_match = re.search(r"project\(\s*Tavrinel\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", cmake_lists)
if version_match is None:
    raise SystemExit("setup.py: no project(Tavrinel VERSION x.y.z) in " + os.path.join(root, "CMakeLists.txt"))
version = ".".join(version_match.groups())


LAYERS = ("common", "codec", "threads", "frame", "api")


def library_sources():
    """The sources of the C++ library's layers (tavrinel_add_layer calls)."""
    sources = []
    for layer in LAYERS[1:]:
        listed = re.search(r"tavrinel_add_layer\(\s*%s\s+\S+\s+([^)]*)\)" % layer, cmake_lists)
        if listed is None:
            raise SystemExit("setup.py: no tavrinel_add_layer(%s ...) in CMakeLists.txt" % layer)
        sources += [os.path.join(root, f) for f in listed.group(1).split() if f.endswith(".cpp")]
    return sources


def version_header():
    """cmake/tavrinel_version.h.in filled in; returns the directory it is in."""
    text = read(root, "cmake", "tavrinel_version.h.in")
    for name, value in zip(("MAJOR", "MINOR", "PATCH"), version_match.groups()):
        text = text.replace("@PROJECT_VERSION_%s@" % name, value)
    generated = os.path.join(here, "build", "generated")
    os.makedirs(generated, exist_ok=True)
    with open(os.path.join(generated, "tavrinel_version.h"), "w", encoding="utf-8") as f:
        f.write(text)
    return generated


def check_xxhash():
    """xxhash.h is on the compiler's own path (it is not added: -I/usr/include
    would reorder the system headers)."""
    if not any(os.path.exists(os.path.join(d, "xxhash.h")) for d in ("/usr/include", "/usr/local/include")):
        raise SystemExit("setup.py: xxhash.h not found: install libxxhash-dev")


check_xxhash()

# The licence, beside setup.py where the wheel and the sdist take it from.
if root != bundled:
    shutil.copyfile(os.path.join(root, "LICENSE"), os.path.join(here, "LICENSE"))


class sdist_with_library(sdist):
    """An sdist that carries the library's sources in lib/."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources above python/ go to lib/, not beside base_dir.
        super().make_release_tree(base_dir, [f for f in files if not f.startswith("..")])
        for pattern in LIBRARY_FILES:
            for path in glob.glob(os.path.join(root, pattern)):
                if os.path.isfile(path):
                    target = os.path.join(base_dir, "lib", os.path.relpath(path, root))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copyfile(path, target)


setup(
    version=version,
    cmdclass={"sdist": sdist_with_library},
    ext_modules=[
        Extension(
            "tavrinel._tavrinel",
            sources=["src/tavrinel_module.cpp"] + [os.path.relpath(s, here) for s in library_sources()],
            include_dirs=[
                os.path.join(root, "include"),
                version_header(),
                *(os.path.join(root, "src", layer) for layer in LAYERS),
                pybind11.get_include(),
            ],
            extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-pthread"],
            extra_link_args=["-pthread"],
            language="c++",
        )
    ],
)
