#!/usr/bin/env python3
"""Prints the test command's closing line from what actually ran.

GoogleTest cases are counted from the XML each suite writes (build/test-results/), other CTest
tests from CTest's JUnit file, fuzz targets from fuzz.sh's result lines. A suite whose process
failed after its cases passed (a leak found at exit, a crash between cases) counts one failure.
Under CI=true a skipped case is a failure unless its message starts with "optional": every tool
a test needs is installed by the scripts, so a skip there means a broken set-up, not a choice.

Usage: test_summary.py BUILD_DIR
Exit status: 1 when anything failed, else 0.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET


def reason(message):
    """GoogleTest puts the skip's file and line first; the reason follows."""
    first, _, rest = message.partition("\n")
    return (rest if rest and re.match(r"^\S+:\d+$", first.strip()) else message).strip()


def case_outcome(case):
    if case.find("failure") is not None or case.find("error") is not None:
        return "failed", ""
    skipped = case.find("skipped")
    if skipped is not None or case.get("result") == "skipped" or case.get("status") in (
            "notrun", "disabled"):
        message = skipped.get("message", "") if skipped is not None else ""
        return "skipped", reason(message)
    return "passed", ""


def main():
    build = sys.argv[1]
    strict = os.environ.get("CI") == "true"
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    problems = []

    def count(case, label):
        """Counts one case; under CI a skip that is not optional is a failure."""
        outcome, message = case_outcome(case)
        if outcome == "skipped" and strict and not message.lower().startswith("optional"):
            outcome = "failed"
            problems.append(f"skipped under CI: {label}: {message}")
        elif outcome == "failed":
            problems.append(f"failed: {label}")
        counts[outcome] += 1
        return outcome

    suites_seen = {}
    results = os.path.join(build, "test-results")
    for name in sorted(os.listdir(results)) if os.path.isdir(results) else []:
        if not name.endswith(".xml"):
            continue
        root = ET.parse(os.path.join(results, name)).getroot()
        for suite in root.iter("testsuite"):
            failed = 0
            for case in suite.iter("testcase"):
                outcome = count(case, f"{suite.get('name')}.{case.get('name')}")
                failed += outcome == "failed"
            suites_seen[suite.get("name")] = suites_seen.get(suite.get("name"), 0) + failed

    junit = os.path.join(build, "ctest-junit.xml")
    if os.path.exists(junit):
        for case in ET.parse(junit).getroot().iter("testcase"):
            name = case.get("name")
            if name in suites_seen:
                outcome, _ = case_outcome(case)
                # Counted case by case above; only a process that failed with every case passed
                # (sanitizer report at exit, crash) adds one failure here.
                if outcome == "failed" and suites_seen[name] == 0:
                    counts["failed"] += 1
                    problems.append(f"failed: suite {name} (its process failed)")
                continue
            count(case, name)

    fuzz = os.path.join(build, "fuzz-results.txt")
    if os.path.exists(fuzz):
        with open(fuzz) as lines:
            for line in lines:
                parts = line.split()
                if len(parts) == 2:
                    outcome = "passed" if parts[1] == "passed" else "failed"
                    counts[outcome] += 1
                    if outcome == "failed":
                        problems.append(f"failed: fuzz target {parts[0]}")

    for problem in problems:
        print(problem)
    print(f"summary: {counts['passed']} passed, {counts['failed']} failed, "
          f"{counts['skipped']} skipped")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
