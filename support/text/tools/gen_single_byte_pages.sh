#!/bin/sh
# Regenerates ../single_byte_pages.inc from the installed ICU (libicu-dev).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
c++ -std=c++17 -O1 -o "$tmp/gen" "$here/gen_single_byte_pages.cpp" $(pkg-config --cflags --libs icu-uc)
"$tmp/gen" > "$tmp/out.inc"
mv "$tmp/out.inc" "$here/../single_byte_pages.inc"
