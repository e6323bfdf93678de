#!/usr/bin/env python3
"""Tests of tools/layer_check.py over tiny libraries compiled here.

The C++ compiler and archiver come from $CXX and $AR (CTest passes the build's own), else c++
and ar from PATH.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import layer_check  # noqa: E402

CXX = os.environ.get("CXX") or shutil.which("c++")
AR = os.environ.get("AR") or shutil.which("ar")

LAYERS = """# ground up
ground: low
middle: mid loop_a loop_b
top: high
allow-circle: loop_a loop_b
ignore: double
"""


class LayerCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not CXX or not AR:
            raise RuntimeError("no C++ compiler or archiver (set CXX and AR)")

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="layer_check_")
        self.addCleanup(shutil.rmtree, self.dir)
        self.layers = os.path.join(self.dir, "layers.txt")
        with open(self.layers, "w") as f:
            f.write(LAYERS)

    def library(self, target, source):
        folder = os.path.join(self.dir, "build", target)
        os.makedirs(folder, exist_ok=True)
        cpp = os.path.join(folder, target + ".cpp")
        obj = os.path.join(folder, target + ".o")
        with open(cpp, "w") as f:
            f.write(source)
        subprocess.run([CXX, "-c", "-fPIC", "-o", obj, cpp], check=True)
        subprocess.run([AR, "rcs", os.path.join(folder, "lib%s.a" % target), obj], check=True)

    def run_check(self):
        build = os.path.join(self.dir, "build")
        layers = layer_check.LayerFile(self.layers)
        faults, _, _ = layer_check.check(layers, layer_check.find_libraries(build))
        status = layer_check.main(["--layers", self.layers, build])
        return faults, status

    def plain_tree(self):
        self.library("low", "int LowCount() { return 1; }\n")
        self.library("mid", "int LowCount();\nint MidCount() { return LowCount() + 1; }\n")
        self.library("high", "int MidCount();\nint HighCount() { return MidCount() + 1; }\n")

    def test_downward_uses_pass(self):
        self.plain_tree()
        faults, status = self.run_check()
        self.assertEqual(faults, [])
        self.assertEqual(status, 0)

    def test_upward_call_fails_naming_symbol_and_modules(self):
        self.plain_tree()
        # The low module calls up into the top one: upward, and a circle through mid and high.
        self.library("low", "int HighCount();\nint LowCount() { return 1; }\n"
                     "int LowAsksHigh() { return HighCount(); }\n")
        faults, status = self.run_check()
        self.assertEqual(status, 1)
        upward = [f for f in faults if f.startswith("upward:")]
        self.assertEqual(upward, ["upward: low (ground) uses high (top) through HighCount()"])
        self.assertTrue(any(f.startswith("circle: high, low, mid") for f in faults), faults)

    def test_two_modules_of_one_layer_using_each_other_fail(self):
        self.library("low", "int LowCount() { return 1; }\n")
        self.library("mid", "int Other();\nint MidCount() { return Other(); }\n")
        self.library("high", "int MidCount();\nint Other() { return MidCount(); }\n")
        # Same layer now: put high beside mid.
        with open(self.layers, "w") as f:
            f.write(LAYERS.replace("middle: mid", "middle: mid high").replace("top: high",
                                                                              "top: none"))
        faults, status = self.run_check()
        self.assertEqual(status, 1)
        self.assertEqual(len(faults), 1)
        self.assertTrue(faults[0].startswith("mutual: high and mid use each other: "), faults)
        self.assertIn("high -> mid through MidCount()", faults[0])
        self.assertIn("mid -> high through Other()", faults[0])

    def test_allowed_circle_passes(self):
        self.library("low", "int LowCount() { return 1; }\n")
        self.library("loop_a", "int B();\nint A() { return B(); }\n")
        self.library("loop_b", "int A();\nint B() { return A(); }\n")
        faults, status = self.run_check()
        self.assertEqual((faults, status), ([], 0))

    def test_weak_placeholder_replaced_by_higher_module_fails(self):
        self.library("low", "__attribute__((weak)) int Later() { return 0; }\n"
                     "int LowCount() { return Later(); }\n")
        self.library("high", "int Later() { return 7; }\n")
        faults, status = self.run_check()
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "weak placeholder: low defines Later() weakly, high defines it",
            "weak definition: low defines Later() weakly (link order would decide which code runs)",
        ])

    def test_lone_weak_definition_fails_but_inline_functions_pass(self):
        self.library("low", "__attribute__((weak)) int Later() { return 0; }\n"
                     "inline int Twice(int x) { return 2 * x; }\n"
                     "int (*volatile keep)(int) = &Twice;\n")
        self.library("mid", "inline int Twice(int x) { return 2 * x; }\n"
                     "int (*volatile again)(int) = &Twice;\n")
        faults, status = self.run_check()
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "weak definition: low defines Later() weakly (link order would decide which code runs)",
        ])

    def test_library_not_placed_and_ignored_double(self):
        self.plain_tree()
        self.library("stray", "int Stray() { return 3; }\n")
        self.library("double", "int LowCount() { return 2; }\n")
        faults, status = self.run_check()
        self.assertEqual(faults, ["stray: library not placed in the layer file"])
        self.assertEqual(status, 1)

    def test_bad_layer_file_and_empty_build(self):
        with open(self.layers, "w") as f:
            f.write("ground low\n")
        self.assertEqual(layer_check.main(["--layers", self.layers, self.dir]), 2)
        with open(self.layers, "w") as f:
            f.write(LAYERS)
        self.assertEqual(layer_check.main(["--layers", self.layers, self.dir]), 2)


if __name__ == "__main__":
    unittest.main()
