#!/usr/bin/env python3
"""Tests of tools/not_yet_check.py over small trees written here."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import not_yet_check  # noqa: E402

SOURCE = r'''// Entries of things not built yet.
#include "a.h"

namespace {

[[noreturn]] void NotYet() { ASRaise(kASErrGeneral); }

class Loader final : public Base {
 public:
  void Load() override { NotYet(); }
};

}  // namespace

static int Helper(int) { return 0; }
#define BUILDER(T) \
  int Kind<T>::Build(int) { return 0; }
#undef BUILDER

// A "string with { and }" and a brace in a comment: {
const char* kText = "{";
int PlainEntry(void*, int) { NotYet(); }
[[noreturn]] void Raising() { NotYet(); }
Base* LoaderEntry() {
  static Loader loader;
  return &loader;
}
template <>
Res* Kind<Image>::Build(CosObj, const Key& key) { return Make(key, [](int x) { return x; }); }
namespace outer {
void Inner(const CTesselContainerRef&, unsigned) {}
}  // namespace outer
extern "C" int CEntry() { return 1; }
'''


class NotYetCheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="not_yet_check_")
        self.addCleanup(shutil.rmtree, self.dir)

    def write(self, path, text):
        full = os.path.join(self.dir, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)

    def test_entries_are_the_external_definitions(self):
        self.assertEqual(not_yet_check.entries(SOURCE),
                         ["PlainEntry", "Raising", "LoaderEntry", "Kind<Image>::Build", "Inner",
                          "CEntry"])

    def test_product_files_only(self):
        for path in ("a/not_yet.cpp", "a/b/not_yet.cpp", "a/tests/not_yet.cpp",
                     "build/test/not_yet.cpp", "fuzz/not_yet.cpp", "a/other.cpp"):
            self.write(path, "void F() {}\n")
        self.assertEqual(not_yet_check.not_yet_files(self.dir), ["a/b/not_yet.cpp", "a/not_yet.cpp"])

    def test_faults_name_what_is_not_allowed_and_what_the_list_keeps_in_vain(self):
        self.write("a/not_yet.cpp", "void AStart() {}\nint Pending(int) { return 0; }\n")
        allowed = {("a/not_yet.cpp", "AStart"): "a start", ("a/not_yet.cpp", "Gone"): "built"}
        faults = not_yet_check.check(self.dir, allowed)
        self.assertEqual(len(faults), 2)
        self.assertIn("a/not_yet.cpp: Pending", faults[0])
        self.assertIn("a/not_yet.cpp: Gone", faults[1])
        self.assertEqual(not_yet_check.check(self.dir, {("a/not_yet.cpp", "AStart"): "",
                                                        ("a/not_yet.cpp", "Pending"): ""}), [])

    def test_the_product_keeps_only_allowed_entries_on_its_own_list(self):
        # Every allowed entry names a file that exists: a typo would hide nothing but fail here.
        for path, _ in not_yet_check.ALLOWED:
            self.assertTrue(os.path.isfile(os.path.join(not_yet_check.ROOT, path)), path)


if __name__ == "__main__":
    unittest.main()
