#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Usage: deps.sh [--with-ccache] [extra-package ...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 lld
  zlib1g-dev libexpat1-dev libicu-dev
  liblcms2-dev libfreetype-dev libopenjp2-7-dev libexempi-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qpdf ghostscript poppler-utils libjpeg-turbo-progs jbig2dec
  libjpeg62-turbo-dev python3-fonttools fonts-dejavu-core fonts-liberation2 fonts-urw-base35
  openssl libssl-dev libjbig2dec0-dev libopenjp2-tools poppler-data libtiff-tools
  libtasn1-doc shared-mime-info psutils fonts-lmodern liblcms2-utils
  # groff(1) set by the PDF and PostScript drivers: inputs of the linearized writer's tests
  groff
  libcairo2-dev
  # Pixel comparisons of the fault generators that live beside the project (their run_all.sh)
  python3-pil
  # fc-scan, the reference of the system-font catalogue's benchmark
  fontconfig
  # Host faces for non-embedded Japan1 fonts (mincho and gothic slots)
  fonts-ipafont-mincho fonts-ipafont-gothic
)
# Documents of the slow sweep over real files (postscript/job/tests/real_documents_sweep.py),
# about 500 MB: installed only for runs that include the slow suites.
if [ "${LARK_SLOW_TESTS:-0}" = 1 ]; then
  packages+=(texlive-latex-base-doc texlive-latex-recommended-doc texlive-metapost-doc
    texlive-fonts-recommended-doc texlive-humanities-doc texlive-luatex texlive-lang-cjk
    texlive-lang-korean asymptote-doc gnuplot-doc)
fi
if [ "${1:-}" = "--with-ccache" ]; then
  packages+=(ccache)
  shift
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
