# The extension module, compiled from the library's own sources (one codec
# core: the same files the CMake build compiles) and xxhash's header.
import os
import re

import pybind11
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.relpath(os.path.join(here, ".."), here)
sources = ["src/tavrinel_module.cpp"] + [
    os.path.join(root, "src", f) for f in ("encoder.cpp", "decoder.cpp", "cpp_api.cpp", "frame.cpp", "parallel.cpp", "resync.cpp", "threads.cpp")
]


def generate_version_header():
    """Fills cmake/tavrinel_version.h.in from the project() line of CMakeLists.txt, as CMake does."""
    with open(os.path.join(here, "..", "CMakeLists.txt")) as f:
        major, minor, patch = re.search(r"project\(\s*Tavrinel\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", f.read()).groups()
    with open(os.path.join(here, "..", "cmake", "tavrinel_version.h.in")) as f:
        text = f.read()
    for name, value in (("MAJOR", major), ("MINOR", minor), ("PATCH", patch)):
        text = text.replace("@PROJECT_VERSION_%s@" % name, value)
    generated = os.path.join("build", "generated")
    os.makedirs(generated, exist_ok=True)
    with open(os.path.join(generated, "tavrinel_version.h"), "w") as f:
        f.write(text)
    return generated


setup(
    ext_modules=[
        Extension(
            "tavrinel._tavrinel",
            sources=sources,
            include_dirs=[os.path.join(root, "include"), generate_version_header(), os.path.join(root, "src"), pybind11.get_include()],
            extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-pthread"],
            extra_link_args=["-pthread"],
            language="c++",
        )
    ],
)
