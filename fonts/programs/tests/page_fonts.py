#!/usr/bin/python3
"""Lists the fonts of each page of a PDF as qpdf reads them.

    page_fonts.py PDF

One line per font resource, in page order: "page N NAME font OBJ desc OBJ base BASEFONT name
FONTNAME program OBJ charset CHARSET length1 ok|bad|-". length1 compares a FontFile2's Length1
with its decoded length (qpdf --filtered-stream-data).
"""
import json
import subprocess
import sys


def main(path):
    data = json.loads(subprocess.run(["qpdf", "--json", path], check=True,
                                     capture_output=True).stdout)
    objects = data["qpdf"][1]

    def value(ref):
        return objects.get("obj:" + ref, {}).get("value")

    def deref(v):
        return value(v) if isinstance(v, str) and v.endswith(" R") else v

    for number, page in enumerate(data["pages"], 1):
        page_dict = value(page["object"])
        resources = deref(page_dict.get("/Resources", {}))
        fonts = deref(resources.get("/Font", {}))
        for name, ref in sorted(fonts.items()):
            font = deref(ref)
            desc_ref = font.get("/FontDescriptor", "-")
            desc = deref(desc_ref) or {}
            program = "-"
            length1 = "-"
            for key in ("/FontFile", "/FontFile2", "/FontFile3"):
                if key in desc:
                    program = desc[key]
            if "/FontFile2" in desc:
                stream = objects["obj:" + program]["stream"]["dict"]
                decoded = subprocess.run(["qpdf", "--show-object=" + program.split()[0],
                                          "--filtered-stream-data", path], check=True,
                                         capture_output=True).stdout
                length1 = "ok" if stream.get("/Length1") == len(decoded) else "bad"
            charset = desc.get("/CharSet", "-")
            if isinstance(charset, str) and charset.startswith("u:"):
                charset = charset[2:]
            print("page %d %s font %s desc %s base %s name %s program %s charset %s length1 %s" % (
                number, name, ref.split()[0], desc_ref.split()[0], font.get("/BaseFont"),
                desc.get("/FontName"), program.split()[0], charset, length1))


if __name__ == "__main__":
    main(sys.argv[1])
