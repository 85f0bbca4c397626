# The extension module, compiled from the library's own sources (one codec
# core: the same files the CMake build compiles) and xxhash's header.
import os

import pybind11
from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.relpath(os.path.join(here, ".."), here)
sources = ["src/tavrinel_module.cpp"] + [
    os.path.join(root, "src", f) for f in ("encoder.cpp", "decoder.cpp", "cpp_api.cpp", "frame.cpp", "parallel.cpp", "resync.cpp", "threads.cpp")
]

setup(
    ext_modules=[
        Extension(
            "tavrinel._tavrinel",
            sources=sources,
            include_dirs=[os.path.join(root, "include"), os.path.join(root, "src"), pybind11.get_include()],
            extra_compile_args=["-std=c++20", "-O3", "-fvisibility=hidden", "-pthread"],
            extra_link_args=["-pthread"],
            language="c++",
        )
    ],
)
