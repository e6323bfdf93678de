#!/usr/bin/env python3
"""Keeps cmake/unity-alone.txt true: the sources that cannot share a batch.

With LARK_UNITY on, the sources of each library and test program are compiled in batches (one generated file includes
several .cpp files). Two sources that define the same file-local name (a static helper, an
enumerator, a constant in an anonymous namespace) then fail to compile together. This script
syntax-checks every batch of a configured build, adds each source that fails inside a batch to
the list, configures again and repeats until every batch compiles; entries naming files that no
longer exist are dropped. Batches that passed are remembered in the build folder and not checked
again while their command and sources are unchanged.

With --each it instead syntax-checks every batched source on its own, with its batch's flags:
a source that compiles only because a neighbour in its batch included a header for it breaks the
build with LARK_UNITY off. It lists each such source with its first error and fails.

Sources that passed alone are remembered in ~/.cache/lark-alone while their flags and the tree's
files of their batch are unchanged.

Usage: tools/unity_alone.py [BUILD_DIR] [--jobs N] [--each]
BUILD_DIR (default build/test) is configured by scripts/test-build.sh; the script turns on
LARK_UNITY and the compile-command export in it.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIST = os.path.join(ROOT, 'cmake', 'unity-alone.txt')
INCLUDE = re.compile(r'#include "([^"]+)"')


def read_list():
    """The leading comment lines and the entries."""
    header, entries = [], []
    with open(LIST) as fh:
        for line in fh:
            line = line.strip()
            if line.startswith('#'):
                if not entries:
                    header.append(line)
            elif line:
                entries.append(line)
    return header, entries


def write_list(header, entries):
    with open(LIST, 'w') as fh:
        for line in header:
            fh.write(line + '\n')
        for entry in sorted(set(entries)):
            fh.write(entry + '\n')


def syntax_command(entry):
    """The batch's compile command, reduced to a syntax check (no object file)."""
    out, skip = [], False
    for arg in shlex.split(entry['command']):
        if skip:
            skip = False
            continue
        if arg in ('-o', '-MF', '-MT'):
            skip = True
            continue
        if arg in ('-c', '-MD') or arg.endswith('ccache'):
            continue
        if arg == entry['file']:
            continue
        out.append(arg)
    # Warnings stay on for macro redefinitions: a macro of one source silently changing the
    # next is the quiet form of a clash.
    return out + ['-fsyntax-only', '-ferror-limit=0', '-w', '-Werror=macro-redefined',
                  entry['file']]


def check(entry):
    result = subprocess.run(syntax_command(entry), cwd=entry['directory'],
                            capture_output=True, text=True)
    return result.returncode, result.stderr


def clashing_sources(batch, stderr):
    """Sources of the batch inside which an error was reported."""
    with open(batch) as fh:
        lines = fh.read().splitlines()
    found = set()
    pattern = r'(?:In file included from )?' + re.escape(batch) + r':(\d+):'
    for match in re.finditer(pattern, stderr):
        number = int(match.group(1))
        if 0 < number <= len(lines):
            include = INCLUDE.search(lines[number - 1])
            if include:
                found.add(os.path.relpath(include.group(1), ROOT))
    return found


def batch_deps(build):
    """The files each object of the build was compiled from, as ninja recorded them."""
    out = subprocess.run(['ninja', '-C', build, '-t', 'deps'], capture_output=True, text=True,
                         check=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line[0].isspace():
            current = deps.setdefault(line.split(':')[0], [])
        elif line.strip() and current is not None:
            current.append(line.strip())
    return deps


def alone_key(entry, object_deps, digests):
    """What compiling a source alone depends on: its command and the contents of the tree's files
    its batch was built from (a header edited anywhere in the batch rechecks its sources). Paths
    are taken relative to the tree, so another clone of the same commit finds the same keys."""
    def digest(path):
        if path not in digests:
            with open(path, 'rb') as fh:
                digests[path] = hashlib.sha256(fh.read()).hexdigest()
        return digests[path]
    parts = [entry['command'].replace(ROOT, '.'), digest(entry['file'])]
    for dep in sorted(object_deps):
        path = os.path.normpath(os.path.join(entry['directory'], dep))
        if path.startswith(ROOT + os.sep) and os.path.exists(path):
            parts.append(os.path.relpath(path, ROOT) + ' ' + digest(path))
    return hashlib.sha256('\n'.join(parts).encode()).hexdigest()


def check_each(build, jobs, record):
    """Every batched source compiled alone; returns the number that fail. Sources that passed
    with the same key before (kept in RECORD, outside the build folder, so a fresh clone on the
    same machine reuses it) are not checked again."""
    with open(os.path.join(build, 'compile_commands.json')) as fh:
        commands = json.load(fh)
    batches = [c for c in commands if '/Unity/unity_' in c['file']]
    build_headers(build, batches)
    deps = batch_deps(build)
    passed = set(open(record).read().split()) if os.path.exists(record) else set()
    digests, alone = {}, []
    for batch in batches:
        args = shlex.split(batch['command'])
        obj = args[args.index('-o') + 1] if '-o' in args else ''
        with open(batch['file']) as fh:
            for source in INCLUDE.findall(fh.read()):
                entry = {'directory': batch['directory'], 'file': source,
                         'command': batch['command'].replace(batch['file'], source)}
                entry['key'] = alone_key(entry, deps.get(obj, []), digests)
                if entry['key'] not in passed:
                    alone.append(entry)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for entry, (status, stderr) in zip(alone, pool.map(check, alone)):
            if status == 0:
                passed.add(entry['key'])
                continue
            failed += 1
            first = next((l for l in stderr.splitlines() if 'error' in l), stderr[:300])
            print(f'{os.path.relpath(entry["file"], ROOT)}: {first}', file=sys.stderr)
    os.makedirs(os.path.dirname(record), exist_ok=True)
    with open(record, 'w') as fh:
        fh.write('\n'.join(sorted(passed)) + '\n')
    print(f'{len(alone)} sources checked alone, {failed} compile only inside their batch')
    return failed


def key(entry):
    """What a batch's result depends on: its command and the sources it includes, with their
    modification times (a source edited since it passed is checked again)."""
    with open(entry['file']) as fh:
        text = fh.read()
    stamps = [str(os.stat(path).st_mtime_ns) for path in INCLUDE.findall(text)
              if os.path.exists(path)]
    return hashlib.sha256('\n'.join([entry['command'], text] + stamps).encode()).hexdigest()


def build_headers(build, batches):
    """Makes the precompiled headers the batches include (the check reads them)."""
    headers = set()
    for batch in batches:
        args = shlex.split(batch['command'])
        for i, arg in enumerate(args[:-2]):
            if arg == '-include-pch':
                headers.add(os.path.relpath(args[i + 2], build))
    if headers:
        subprocess.run(['ninja', '-C', build] + sorted(headers), check=True,
                       stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('build', nargs='?', default='build/test')
    parser.add_argument('--jobs', type=int, default=os.cpu_count())
    parser.add_argument('--each', action='store_true')
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.each:
        record = os.path.join(os.environ.get('XDG_CACHE_HOME', os.path.expanduser('~/.cache')),
                              'lark-alone', 'passed.txt')
        return 1 if check_each(build, args.jobs, record) else 0

    header, entries = read_list()
    kept = [e for e in entries if os.path.exists(os.path.join(ROOT, e))]
    if len(kept) != len(entries):
        print(f'dropped {len(entries) - len(kept)} entries for files that are gone')
    entries = kept
    write_list(header, entries)

    # Batches that passed in an earlier run of this build folder are not checked again.
    record = os.path.join(build, 'unity-passed.txt')
    passed = set(open(record).read().split()) if os.path.exists(record) else set()
    for round_number in range(1, 100):
        subprocess.run(['cmake', '-B', build, '-DLARK_UNITY=ON',
                        '-DCMAKE_EXPORT_COMPILE_COMMANDS=ON'],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(build, 'compile_commands.json')) as fh:
            commands = json.load(fh)
        batches = [c for c in commands if '/Unity/unity_' in c['file']]
        build_headers(build, batches)
        # A batch whose sources and flags passed an earlier round passes again.
        keys = {c['file']: key(c) for c in batches}
        batches = [c for c in batches if keys[c['file']] not in passed]
        new, unexplained = set(), []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for entry, (status, stderr) in zip(batches, pool.map(check, batches)):
                batch = entry['file']
                if status == 0:
                    passed.add(keys[batch])
                    continue
                found = clashing_sources(batch, stderr)
                if found:
                    new |= found
                else:
                    unexplained.append((batch, stderr))
        print(f'round {round_number}: {len(batches)} batches checked, {len(new)} sources set apart')
        with open(record, 'w') as fh:
            fh.write('\n'.join(sorted(passed)) + '\n')
        if unexplained:
            for batch, stderr in unexplained:
                print(f'{batch}: an error outside any batched source\n{stderr[:2000]}',
                      file=sys.stderr)
            return 1
        if not new:
            return 0
        entries += sorted(new - set(entries))
        write_list(header, entries)
    print('the list did not settle', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main())
