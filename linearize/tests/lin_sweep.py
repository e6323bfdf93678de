#!/usr/bin/env python3
"""Saves every PDF of the documentation packages of the conversion sweep linearized, in the three
cross-reference forms, and checks each output with qpdf.

    lin_sweep.py TEST_PROGRAM [--jobs N] [--every N] [--only TEXT] [--forms 012] [--keep DIR]

TEST_PROGRAM is the linearize test program: its disabled case DISABLED_LinSaveHost saves the
files. An output passes when the save succeeds, `qpdf --check-linearization` finds no error,
`qpdf --check` finds no error (warnings of the source are allowed) and the page count is the
source's. One line per output, then the totals. Exit status 0 when every output passes, 1 when one
fails, 2 when a package of the list is missing or a tool cannot run.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "postscript", "job", "tests"))
import real_documents_sweep  # noqa: E402

# Documents saved by one host process: few enough that a crash loses little.
BATCH = 4
TIMEOUT = 3600


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=TIMEOUT)
    return done.returncode, done.stdout.decode("latin-1")


def npages(pdf):
    """The page count qpdf reads (its warnings about the file left aside)."""
    done = subprocess.run(["qpdf", "--show-npages", pdf], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    return done.stdout.decode("latin-1").strip() if done.returncode in (0, 3) else "?"


def verdict(source, code, output):
    """'' when the output passes, else what is wrong."""
    if code is None:
        return "the host ended before saving it"
    if code != "0x00000000":
        return "save failed with %s" % code
    status, out = run(["qpdf", "--check-linearization", output])
    if status != 0 or not out.endswith(": no linearization errors\n"):
        lines = [l for l in out.splitlines() if "no linearization errors" not in l]
        return "check-linearization: " + " | ".join(sorted(set(lines)))[:400]
    status, out = run(["qpdf", "--check", output])
    if status not in (0, 3) or "ERROR" in out:
        return "check: " + out.strip()[-300:]
    pages, source_pages = npages(output), npages(source)
    if pages != source_pages:
        return "page count %s, source %s" % (pages, source_pages)
    return ""


def batch(program, items, work, keep):
    """[(source, form, problem)] for a batch of (source, form) items."""
    outputs = {}
    with tempfile.NamedTemporaryFile("w", dir=work, suffix=".list", delete=False) as f:
        listing = f.name
        for n, (source, form) in enumerate(items):
            output = os.path.join(work, "%s-%d-%d.pdf" % (os.path.basename(listing), n, form))
            outputs[(source, form)] = output
            f.write("%d\t%s\t%s\n" % (form, source, output))
    env = dict(os.environ, LARK_LIN_SAVE_LIST=listing)
    try:
        done = subprocess.run([program, "--gtest_also_run_disabled_tests",
                               "--gtest_filter=DISABLED_LinSaveHost.*"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        text = done.stdout.decode("latin-1")
    except subprocess.TimeoutExpired:
        text = ""
    codes = {}
    for line in text.splitlines():
        parts = line.split(" ")
        if len(parts) >= 4 and parts[0] == "saved":
            codes[(" ".join(parts[2:-1]), int(parts[1]))] = parts[-1]
    results = []
    for source, form in items:
        output = outputs[(source, form)]
        problem = verdict(source, codes.get((source, form)), output)
        if problem and keep and os.path.exists(output):
            os.makedirs(keep, exist_ok=True)
            os.replace(output, os.path.join(keep, "%d-%s" % (form, os.path.basename(source))))
        elif os.path.exists(output):
            os.remove(output)
        results.append((source, form, problem))
    os.remove(listing)
    return results


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("LARK_SWEEP_JOBS", "2")))
    parser.add_argument("--only", help="only documents whose path contains this text")
    parser.add_argument("--every", type=int, default=1,
                        help="only every Nth document of the list (a quick sample)")
    parser.add_argument("--forms", default="012", help="cross-reference forms to save in")
    parser.add_argument("--keep", help="keep failing outputs in this folder")
    args = parser.parse_args(argv)
    if subprocess.run(["which", "qpdf"], stdout=subprocess.DEVNULL).returncode != 0:
        print("qpdf is not installed")
        return 2
    pdfs = [p for p in real_documents_sweep.documents()
            if not args.only or args.only in p][::max(1, args.every)]
    items = [(pdf, int(form)) for pdf in pdfs for form in args.forms]
    batches = [items[i:i + BATCH] for i in range(0, len(items), BATCH)]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(batch, args.program, b, work, args.keep) for b in batches]
        for future in futures:
            for source, form, problem in future.result():
                if problem:
                    failed += 1
                else:
                    passed += 1
                print("%-4s form %d %s%s" % ("ok" if not problem else "FAIL", form, source,
                                            ": " + problem if problem else ""), flush=True)
    print("outputs %d, passed %d, failed %d" % (passed + failed, passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
