#!/usr/bin/env python3
"""Writes the page-tree test documents into the folder given, with qpdf variants of some.

Each file's expected page count is written beside it as NAME.pages (qpdf --show-npages)."""
import os
import shutil
import subprocess
import sys


def pdf(objects, header="1.4", trailer_extra="", startxref_zero=False):
    """objects: {number: body}; Root is object 1."""
    out = bytearray(b"%PDF-" + header.encode() + b"\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number].encode("latin-1"))
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % size
    for number in range(1, size):
        if number in offsets:
            out += b"%010d 00000 n\r\n" % offsets[number]
        else:
            out += b"0000000000 00001 f\r\n"
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\n" % (size, trailer_extra.encode())
    out += b"startxref\n%d\n%%%%EOF\n" % (0 if startxref_zero else xref)
    return bytes(out)


def page(number, parent, extra=""):
    return "<< /Type /Page /Parent %d 0 R %s /Contents %d 0 R >>" % (parent, extra, number + 100)


def with_contents(objects):
    for number, body in list(objects.items()):
        if "/Type /Page " in body or "/Contents" in body:
            content = "BT /F1 12 Tf (page %d) Tj ET" % number
            objects[number + 100] = "<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)
    return objects


def flat():
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>",
               2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>"}
    for n in (3, 4, 5):
        objects[n] = page(n, 2)
    return with_contents(objects)


def nested(count_zero=False, drop_types=False):
    # Root 2 holds node 3 (pages 5, 6, node 4 (pages 7, 8)), page 9, node 10 (page 11).
    c = lambda n: 0 if count_zero else n
    t = lambda kind: "" if drop_types else "/Type /%s" % kind
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R >>",
        2: "<< %s /Kids [3 0 R 9 0 R 10 0 R] /Count %d /MediaBox [0 0 612 792] /Rotate 90 >>"
           % ("/Type /Pages", c(6)),
        3: "<< %s /Parent 2 0 R /Kids [5 0 R 6 0 R 4 0 R] /Count %d /CropBox [0 0 300 300] >>"
           % (t("Pages"), c(4)),
        4: "<< /Type /Pages /Parent 3 0 R /Kids [7 0 R 8 0 R] /Count %d >>" % c(2),
        10: "<< %s /Parent 2 0 R /Kids [11 0 R] /Count %d >>" % (t("Pages"), c(1)),
        12: "<< /CreationDate (D:191000101120000) /Producer (fixture) >>",
    }
    for n, parent in ((5, 3), (6, 3), (7, 4), (8, 4), (9, 2), (11, 10)):
        objects[n] = page(n, parent).replace("/Type /Page ", "" if drop_types and n in (6, 9) else "/Type /Page ")
    return with_contents(objects)


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def record_pages(path):
    result = subprocess.run(["qpdf", "--show-npages", path], capture_output=True, text=True)
    with open(path + ".pages", "w") as f:
        f.write(result.stdout.strip() or "error")
    # The object number of each page, in order.
    shown = subprocess.run(["qpdf", "--show-pages", path], capture_output=True, text=True)
    with open(path + ".objs", "w") as f:
        for line in shown.stdout.splitlines():
            if line.startswith("page "):
                f.write(line.split(":")[1].split()[0] + "\n")


def main():
    folder = sys.argv[1]
    info = "/Info 12 0 R /ID [<00112233445566778899AABBCCDDEEFF> <FFEEDDCCBBAA99887766554433221100>]"
    flat_path = write(folder, "flat.pdf", pdf(flat()))
    nested_path = write(folder, "nested.pdf", pdf(nested(), trailer_extra=info))
    write(folder, "count0.pdf", pdf(nested(count_zero=True, drop_types=True), trailer_extra=info))
    ten = {1: "<< /Type /Catalog /Pages 2 0 R >>",
           2: "<< /Type /Pages /Kids [%s] /Count 10 /MediaBox [0 0 200 200] >>"
              % " ".join("%d 0 R" % n for n in range(3, 13))}
    for n in range(3, 13):
        ten[n] = page(n, 2)
    write(folder, "flat10.pdf", pdf(with_contents(ten)))
    write(folder, "kids_empty.pdf", pdf({1: "<< /Type /Catalog /Pages 2 0 R >>",
                                        2: "<< /Type /Pages /Kids [] /Count 0 >>"}))
    write(folder, "root_not_dict.pdf", pdf({1: "[1 2 3]", 2: "<< /Type /Pages /Kids [] >>"}))
    write(folder, "startxref0.pdf", pdf(nested(), trailer_extra=info, startxref_zero=True))
    write(folder, "view_area.pdf", pdf(with_contents({
        1: "<< /Type /Catalog /Pages 2 0 R /ViewerPreferences << /ViewArea /MediaBox >> >>",
        2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", 3: page(3, 2)})))
    cycle = with_contents({1: "<< /Type /Catalog /Pages 2 0 R >>",
                           2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 0 >>",
                           3: "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 0 >>",
                           4: page(4, 2)})
    write(folder, "cycle.pdf", pdf(cycle))
    twice = with_contents({1: "<< /Type /Catalog /Pages 2 0 R >>",
                           2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                           3: "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>",
                           4: "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1 >>",
                           5: page(5, 4)})
    write(folder, "twice.pdf", pdf(twice))
    for base, path in (("flat", flat_path), ("nested", nested_path)):
        variants = [("v20", ["--force-version=2.0"]), ("v17", ["--force-version=1.7"]),
                    ("v16", ["--force-version=1.6"]), ("v14", ["--force-version=1.4"]),
                    ("objstm", ["--object-streams=generate"]), ("lin", ["--linearize"])]
        for suffix, options in variants:
            target = os.path.join(folder, "%s_%s.pdf" % (base, suffix))
            subprocess.run(["qpdf"] + options + [path, target], check=False)
    subprocess.run(["qpdf", "--encrypt", "u", "o", "256", "--", flat_path,
                    os.path.join(folder, "encrypted.pdf")], check=False)
    if len(sys.argv) > 2:
        # Files of other producers, with a flat tree of 1,998 pages made by qpdf from the nested one.
        corpus = sys.argv[2]
        for name in sorted(os.listdir(corpus)):
            if name.endswith(".pdf"):
                shutil.copy(os.path.join(corpus, name), os.path.join(folder, "corpus_" + name))
        subprocess.run(["qpdf", "--empty", "--pages"] + [nested_path] * 333 + ["--",
                        os.path.join(folder, "corpus_many.pdf")], check=False)
    for name in os.listdir(folder):
        if name.endswith(".pdf"):
            record_pages(os.path.join(folder, name))


if __name__ == "__main__":
    main()
