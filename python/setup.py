"""Builds the compiled module with the project's own CMake build (the
libraries of the model, runs and analyses) and puts it into the package."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("SIMVANE_BUILD_DIR", ROOT / "build-python"))
        if not (build / "CMakeCache.txt").exists():
            options = ["-DCMAKE_BUILD_TYPE=Release", "-DSIMVANE_GUI=OFF", "-DSIMVANE_TESTS=OFF",
                       "-DSIMVANE_BENCH=OFF", "-DSIMVANE_PYTHON=ON",
                       f"-DPython3_EXECUTABLE={sys.executable}"]
            if shutil.which("ninja"):
                options += ["-G", "Ninja"]
            if shutil.which("ccache"):
                options.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *options], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_simvane", "-j",
                        str(os.cpu_count() or 1)], check=True)
        built = next((build / "python" / "simvane").glob("_simvane*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("simvane._simvane", sources=[])], cmdclass={"build_ext": CMakeBuild})
