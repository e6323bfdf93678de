#!/bin/sh
# Regenerates platform/hueko/builtin_profiles.inc from make_builtin_profiles.cpp (needs liblcms2-dev).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
c++ -std=c++20 -O1 -o "$tmp/make" "$here/make_builtin_profiles.cpp" -llcms2
"$tmp/make" > "$tmp/out.inc"
mv "$tmp/out.inc" "$here/../builtin_profiles.inc"
