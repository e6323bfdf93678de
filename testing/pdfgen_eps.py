"""Pages turned by /Rotate with crop boxes away from the origin: marks of five colours placed so
that any turn or mirror shows, and, for EPS files, marks in the crop box's far corners and along
the media box's edges that show a clip in the wrong space or a box in the wrong place.

    pdfgen_eps.py FOLDER NAME:ROTATE:LEFT,BOTTOM,RIGHT,TOP ...

writes FOLDER/NAME.pdf for each argument, a document of one such page with the EPS marks."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdfgen  # noqa: E402

MARKS = (b"0.9 0.1 0.1 rg 60 100 150 80 re f 0.1 0.1 0.9 rg 300 500 100 150 re f "
         b"0 0.6 0 rg 110 600 40 40 re f 0.9 0.6 0 rg 120 170 60 40 re f "
         b"0.5 0 0.5 rg 300 280 80 50 re f")
EPS_MARKS = (b" 0 0.5 0.5 rg 365 615 80 80 re f 315 415 80 80 re f "
             b"0 0 0 rg 0 0 612 4 re f 0 0 4 792 re f")


def turned_page(rotate, crop, extra=b""):
    """A letter page of the marks (and extra content), turned and cropped."""
    return {"width": 612, "height": 792, "content": MARKS + extra, "rotate": rotate,
            "fields": b"/CropBox [%d %d %d %d]" % tuple(crop)}


def main(argv):
    folder = argv[0]
    for spec in argv[1:]:
        name, rotate, crop = spec.split(":")
        page = turned_page(int(rotate), [int(v) for v in crop.split(",")], EPS_MARKS)
        with open(os.path.join(folder, name + ".pdf"), "wb") as f:
            f.write(pdfgen.build_shared_pdf([], [page]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
