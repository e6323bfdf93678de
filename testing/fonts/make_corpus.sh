#!/bin/sh
# Font-program corpus: small PDFs from four producers, and the programs taken out of them.
#
#   make_corpus.sh            remakes corpus/*.pdf (needs pdftex, soffice, python3-cairo, gs)
#   make_corpus.sh extract D  writes every embedded program of corpus/*.pdf into folder D as
#                             <pdf>-<object>.<kind>: t1 (FontFile), ttf (FontFile2), cff (Type1C),
#                             cidcff (CIDFontType0C), otf (OpenType); needs qpdf and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
python=/usr/bin/python3

extract() {
  out=$1
  mkdir -p "$out"
  for pdf in "$corpus"/*.pdf; do
    base=$(basename "$pdf" .pdf)
    qpdf --json=2 --json-key=qpdf "$pdf" | "$python" -c '
import json, sys
objects = json.load(sys.stdin)["qpdf"][1]
kinds = {"/Type1C": "cff", "/CIDFontType0C": "cidcff", "/OpenType": "otf"}
for value in objects.values():
    d = value.get("value")
    if not isinstance(d, dict) or d.get("/Type") != "/FontDescriptor":
        continue
    for key, kind in (("/FontFile", "t1"), ("/FontFile2", "ttf"), ("/FontFile3", None)):
        ref = d.get(key)
        if not ref:
            continue
        if kind is None:
            stream = objects.get("obj:" + ref, {}).get("stream", {}).get("dict", {})
            kind = kinds.get(stream.get("/Subtype"), "ff3")
        print(ref.split()[0], kind)
' | while read -r object kind; do
      qpdf --show-object="$object" --filtered-stream-data "$pdf" > "$out/$base-$object.$kind"
    done
  done
}

make() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  export HOME="$work/home"
  dejavu=/usr/share/fonts/truetype/dejavu

  # pdfTeX: DejaVu Sans as TrueType through an 8r re-encoding, and Computer Modern Type 1.
  cp "$dejavu/DejaVuSans.ttf" .
  ttf2tfm DejaVuSans.ttf -q -T 8r.enc dejavu8r.tfm > /dev/null 2>&1
  cat > pdftex.tex <<'TEX'
\pdfmapline{+dejavu8r <DejaVuSans.ttf <8r.enc}
\font\dv=dejavu8r at 12pt
\dv Sans text set in a TrueType font. \par
\rm Computer Modern text, 1234.
\bye
TEX
  pdftex -interaction=batchmode pdftex.tex > /dev/null

  # LibreOffice: a flat ODT in DejaVu Sans, Liberation Serif and Nimbus Sans.
  cat > libreoffice.fodt <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:font-face-decls>
  <style:font-face style:name="DejaVu Sans" svg:font-family="'DejaVu Sans'"/>
  <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
  <style:font-face style:name="Nimbus Sans" svg:font-family="'Nimbus Sans'"/>
 </office:font-face-decls>
 <office:automatic-styles>
  <style:style style:name="P1" style:family="paragraph"><style:text-properties style:font-name="DejaVu Sans" fo:font-size="12pt"/></style:style>
  <style:style style:name="P2" style:family="paragraph"><style:text-properties style:font-name="Liberation Serif" fo:font-size="12pt"/></style:style>
  <style:style style:name="P3" style:family="paragraph"><style:text-properties style:font-name="Nimbus Sans" fo:font-size="12pt"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:p text:style-name="P1">Sans text for merging, 0123.</text:p>
  <text:p text:style-name="P2">Serif text for merging, 4567.</text:p>
  <text:p text:style-name="P3">Nimbus text for merging, 89.</text:p>
 </office:text></office:body>
</office:document>
XML
  soffice --headless --convert-to pdf libreoffice.fodt > /dev/null 2>&1

  # cairo: Latin and Greek text in DejaVu Sans and Nimbus Sans (simple and CID fonts of each).
  "$python" - cairo.pdf <<'PY'
import cairo, sys
surface = cairo.PDFSurface(sys.argv[1], 300, 200)
c = cairo.Context(surface)
y = 30
for face in ["DejaVu Sans", "Nimbus Sans"]:
    c.select_font_face(face)
    c.set_font_size(14)
    c.move_to(10, y); c.show_text("Latin text: fonts merge"); y += 25
    c.move_to(10, y); c.show_text("Ελληνικά γράμματα αβγδ"); y += 25
surface.finish()
PY

  # Ghostscript: DejaVu Sans (TrueType keeping every glyph slot) and Nimbus Sans, two texts.
  for v in a b; do
    case $v in
      a) sans="(Ghost text one: merging fonts.)"; nimbus="(Nimbus line A.)" ;;
      b) sans="(Other text: xyz.)"; nimbus="(Nimbus line B, 42.)" ;;
    esac
    printf '%s\n' "/DejaVuSans findfont 14 scalefont setfont 20 150 moveto $sans show" \
      "/NimbusSans-Regular findfont 14 scalefont setfont 20 120 moveto $nimbus show" \
      showpage > gs_$v.ps
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sFONTPATH="$dejavu" \
      -dDEVICEWIDTHPOINTS=300 -dDEVICEHEIGHTPOINTS=200 -sOutputFile=gs_$v.pdf gs_$v.ps
  done

  mkdir -p "$corpus"
  for pdf in pdftex.pdf libreoffice.pdf cairo.pdf gs_a.pdf gs_b.pdf; do
    size=$(wc -c < "$pdf")
    if [ "$size" -ge 46080 ]; then
      echo "$pdf is $size bytes, over the 45 KB bound" >&2
      exit 1
    fi
    cp "$pdf" "$corpus/$pdf"
    echo "$pdf:"
    pdffonts "$pdf" | tail -n +3
  done
}

case ${1:-make} in
  make) make ;;
  extract) extract "${2:?extract needs a folder}" ;;
  *) echo "usage: $0 [make | extract FOLDER]" >&2; exit 2 ;;
esac
