#!/usr/bin/env python3
"""Page-insertion test documents: page i of each shows the text "Pi".

  make_insert_fixtures.py FOLDER      writes the documents into FOLDER
  make_insert_fixtures.py --refs PDF  prints, from qpdf --json, one line per annotation:
      page I annot SUBTYPE dest D p P popup Q
  where D and P are page indices (or "null", "-" when absent) and Q "yes" or "-"; then one line
  per page with a B array: page I beads B ("null" for null elements); then: popups N, the number
  of popup annotations in the file.
  make_insert_fixtures.py --outlines PDF  prints the outline tree: one item a line, indented by
      depth, "TITLE PAGE" (PAGE the destination page's index, "null" or "-")
  make_insert_fixtures.py --threads PDF   prints one line per thread: the page index of each
      bead in ring order, "!" after one missing from its page's B array, "~" after one whose
      next bead does not point back; " open" when the ring does not return to the first bead."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_doc_fixtures import pdf, write  # noqa: E402

FONT = 5


def text_page(number, index, parent, extra="", resources=True):
    res = "/Resources << /Font << /F1 %d 0 R >> >>" % FONT if resources else ""
    return "<< /Type /Page /Parent %d 0 R %s /Contents %d 0 R %s >>" % (parent, res, number + 100,
                                                                           extra)


def content(index):
    body = "BT /F1 24 Tf 20 100 Td (P%d) Tj ET" % index
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(body), body)


def document(count, catalog_extra="", root_extra="/MediaBox [0 0 200 200]", page_extras=None,
             resources=True, extra_objects=None, header="1.4"):
    kids = " ".join("%d 0 R" % (10 + i) for i in range(count))
    objects = {1: "<< /Type /Catalog /Pages 2 0 R %s >>" % catalog_extra,
               2: "<< /Type /Pages /Kids [%s] /Count %d %s >>" % (kids, count, root_extra),
               FONT: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    for i in range(count):
        extra = page_extras[i] if page_extras and i < len(page_extras) else ""
        objects[10 + i] = text_page(10 + i, i, 2, extra, resources)
        objects[110 + i] = content(i)
    objects.update(extra_objects or {})
    return pdf(objects, header=header)


def links():
    # Page 0: a link to page 1, a link to page 3, a text annotation with a popup; page 1 lists
    # the same popup and a bead of a one-bead thread.
    objects = {
        20: "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [11 0 R /Fit] /P 10 0 R >>",
        21: "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest [13 0 R /Fit] /P 10 0 R >>",
        22: "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Popup 23 0 R /P 10 0 R >>",
        23: "<< /Type /Annot /Subtype /Popup /Rect [0 0 50 50] /Parent 22 0 R /P 10 0 R >>",
        30: "<< /Type /Bead /T 31 0 R /N 30 0 R /V 30 0 R /P 11 0 R /R [0 0 10 10] >>",
        31: "<< /Type /Thread /F 30 0 R >>",
    }
    return document(4, catalog_extra="/Threads [31 0 R]",
                    page_extras=["/Annots [20 0 R 21 0 R 22 0 R]", "/Annots [23 0 R] /B [30 0 R]"],
                    extra_objects=objects)


def outlined(cycle=False):
    # Root 30: "One" -> page 0, "Two" -> page 2 with the child "Two.a" -> page 1. With cycle,
    # Two's Next leads back to One and Two.a's First to Two.
    objects = {
        30: "<< /Type /Outlines /First 31 0 R /Last 32 0 R /Count 3 >>",
        31: "<< /Title (One) /Parent 30 0 R /Next 32 0 R /Dest [10 0 R /Fit] >>",
        32: "<< /Title (Two) /Parent 30 0 R /Prev 31 0 R /First 33 0 R /Last 33 0 R /Count 1 "
            "/Dest [12 0 R /Fit]%s >>" % (" /Next 31 0 R" if cycle else ""),
        33: "<< /Title (Two.a) /Parent 32 0 R /Dest [11 0 R /XYZ 0 0 0]%s >>"
            % (" /First 32 0 R /Last 32 0 R" if cycle else ""),
    }
    return objects


def threaded(cycle=False):
    # Thread 40: beads 41 (page 0) and 42 (page 2); thread 43: bead 44 (page 1). With cycle,
    # bead 42's N leads to a bead 45 that points at itself, so the ring never returns to 41.
    objects = {
        40: "<< /Type /Thread /I << /Title (First) >> /F 41 0 R >>",
        41: "<< /Type /Bead /T 40 0 R /N 42 0 R /V 42 0 R /P 10 0 R /R [0 0 50 50] >>",
        42: "<< /Type /Bead /T 40 0 R /N %s /V 41 0 R /P 12 0 R /R [0 0 60 60] >>"
            % ("45 0 R" if cycle else "41 0 R"),
        43: "<< /Type /Thread /F 44 0 R >>",
        44: "<< /Type /Bead /T 43 0 R /N 44 0 R /V 44 0 R /P 11 0 R /R [0 0 70 70] >>",
    }
    if cycle:
        objects[45] = "<< /Type /Bead /T 40 0 R /N 45 0 R /V 45 0 R /P 12 0 R /R [0 0 1 1] >>"
    return objects


def with_extras(cycle=False, thread_link=False):
    objects = outlined(cycle)
    objects.update(threaded(cycle))
    extras = ["/B [41 0 R]", "/B [44 0 R]", "/B [42 0 R]"]
    if thread_link:
        # Page 1 links to thread 40 at its bead on page 2.
        objects[50] = ("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] "
                       "/A << /S /Thread /D 40 0 R /B 42 0 R >> >>")
        extras[1] += " /Annots [50 0 R]"
    return document(3, catalog_extra="/Outlines 30 0 R /Threads [40 0 R 43 0 R]",
                    page_extras=extras, extra_objects=objects)


def garbage_offset(data, number):
    """Points the cross-reference entry of object `number` into the binary header comment."""
    xref = data.rindex(b"\nxref\n") + 1
    lines = data[xref:].split(b"\n")
    line = 2 + number
    assert lines[line].endswith(b" n\r")
    lines[line] = b"%010d 00000 n\r" % 10
    return data[:xref] + b"\n".join(lines)


def main():
    folder = sys.argv[1]
    five = write(folder, "five.pdf", document(5))
    write(folder, "links.pdf", links())
    # Rotation, MediaBox and Resources only on the Pages node.
    write(folder, "rotated.pdf",
          document(2, root_extra="/Rotate 90 /MediaBox [0 0 300 400] "
                                 "/Resources << /Font << /F1 %d 0 R >> >>" % FONT,
                   resources=False))
    # Page 0 and its link carry keys of a parent tree.
    write(folder, "tagged.pdf",
          document(2, catalog_extra="/MarkInfo << /Marked true >> /StructTreeRoot 40 0 R",
                   page_extras=["/StructParents 0 /Annots [20 0 R]"],
                   extra_objects={40: "<< /Type /StructTreeRoot /ParentTree << /Nums [0 []] >> >>",
                                  20: "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] "
                                      "/StructParent 1 /Dest [11 0 R /Fit] >>"}))
    write(folder, "marked.pdf",
          document(2, catalog_extra="/MarkInfo << /Marked true >> /StructTreeRoot 40 0 R",
                   extra_objects={40: "<< /Type /StructTreeRoot >>"}))
    # Page 2's contents sit at an offset where no object is.
    write(folder, "damaged.pdf", garbage_offset(document(5), 112))
    write(folder, "extras.pdf", with_extras())
    # Named destinations: Intro in the Dests dictionary and in the Dests name tree of both.
    write(folder, "dests.pdf", document(
        2, catalog_extra="/Dests << /Intro [10 0 R /Fit] >> /Outlines 30 0 R "
                         "/Names << /Dests << /Names [(Intro) << /D [11 0 R /Fit] >> "
                         "(Other) [10 0 R /XYZ 0 0 0]] >> >>",
        page_extras=["/Annots [20 0 R 21 0 R 22 0 R]"], extra_objects={
            20: "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest /Intro >>",
            21: "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /Dest (Intro) >>",
            22: "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] "
                "/A << /S /GoTo /D (Other) /Next << /S /GoTo /D (Intro) >> >> >>",
            30: "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>",
            31: "<< /Title (Go) /Parent 30 0 R /Dest (Intro) >>"}))
    write(folder, "dests_target.pdf", document(
        1, catalog_extra="/Dests << /Intro [10 0 R /Fit] >> /OpenAction << /S /GoTo /D (Intro) >> "
                         "/Names << /Dests << /Names [(Intro) [10 0 R /Fit]] >> >>"))
    # The action of the only outline item sits at an offset where no object is.
    write(folder, "badoutline.pdf", garbage_offset(document(
        2, catalog_extra="/Outlines 30 0 R", extra_objects={
            30: "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>",
            31: "<< /Title (One) /Parent 30 0 R /A 50 0 R >>",
            50: "<< /S /GoTo /D [10 0 R /Fit] >>"}), 50))
    write(folder, "cycles.pdf", with_extras(cycle=True))
    write(folder, "threadlink.pdf", with_extras(thread_link=True))
    # An older target and a newer source.
    write(folder, "v12.pdf", document(2, header="1.2"))
    write(folder, "v15.pdf", document(3, header="1.5"))
    info = pdf({1: "<< /Type /Catalog /Pages 2 0 R >>",
                2: "<< /Type /Pages /Kids [10 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
                FONT: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                6: "<< /Title (T) /Subject (S) /Author (A) /Creator (C) /Producer (P) "
                   "/Keywords (K) /CreationDate (D:20200101000000Z) >>",
                10: text_page(10, 0, 2), 110: content(0)}, trailer_extra="/Info 6 0 R")
    write(folder, "info.pdf", info)
    subprocess.run(["qpdf", "--force-version=2.0", five, os.path.join(folder, "v2.pdf")],
                   check=True)


def load(path):
    """qpdf's JSON of the file: (objects by "N 0 R", page references in order, trailer)."""
    data = json.loads(subprocess.run(["qpdf", "--json", path], capture_output=True, text=True,
                                     check=True).stdout)
    objects = {k.split(":", 1)[1]: v.get("value") for k, v in data["qpdf"][1].items()
               if k.startswith("obj:")}
    return objects, [p["object"] for p in data["pages"]], data["qpdf"][1]["trailer"]["value"]


def refs(path):
    objects, pages, _ = load(path)

    def index_of(ref):
        if ref is None:
            return "-"
        return str(pages.index(ref)) if ref in pages else "null"

    for i, ref in enumerate(pages):
        page = objects[ref]
        annots = page.get("/Annots", [])
        if isinstance(annots, str):
            annots = objects[annots]
        for annot_ref in annots:
            annot = objects[annot_ref]
            dest = annot.get("/Dest")
            if isinstance(dest, list):
                dest = index_of(dest[0]) if dest and dest[0] is not None else "null"
            else:
                dest = "-"
            popup = annot.get("/Popup")
            print("page %d annot %s dest %s p %s popup %s" % (
                i, annot.get("/Subtype", "?")[1:], dest, index_of(annot.get("/P")),
                "yes" if popup else "-"))
    for i, ref in enumerate(pages):
        beads = objects[ref].get("/B")
        if beads is not None:
            print("page %d beads %s" % (i, " ".join("null" if b is None else "bead"
                                                    for b in beads)))
    popups = [v for v in objects.values()
              if isinstance(v, dict) and v.get("/Subtype") == "/Popup"]
    print("popups %d" % len(popups))


def outlines(path):
    data = json.loads(subprocess.run(["qpdf", "--json", "--json-key=outlines", path],
                                     capture_output=True, text=True, check=True).stdout)

    def show(items, depth):
        for item in items:
            dest = item.get("dest")
            page = item.get("destpageposfrom1")
            where = "-" if not dest else ("null" if dest[0] is None else str(page - 1))
            print("%s%s %s" % ("  " * depth, item["title"], where))
            show(item["kids"], depth + 1)

    show(data["outlines"], 0)


def threads(path):
    objects, pages, trailer = load(path)
    catalog = objects[trailer["/Root"]]
    listed = catalog.get("/Threads") or []
    for thread_ref in objects[listed] if isinstance(listed, str) else listed:
        thread = objects[thread_ref]
        first = thread["/F"]
        bead, shown, seen = first, [], set()
        while bead not in seen:
            seen.add(bead)
            b = objects[bead]
            page = b.get("/P")
            listed = page in pages and bead in (objects[page].get("/B") or [])
            closed = objects[b["/N"]]["/V"] == bead
            shown.append("%s%s%s" % (pages.index(page) if page in pages else "?",
                                     "" if listed else "!", "" if closed else "~"))
            bead = b["/N"]
        print("thread %s%s" % (" ".join(shown), "" if bead == first else " open"))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--refs":
        refs(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--outlines":
        outlines(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "--threads":
        threads(sys.argv[2])
    else:
        main()
