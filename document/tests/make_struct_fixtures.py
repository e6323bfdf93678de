#!/usr/bin/env python3
"""Tagged documents for structure on page insertion; page i of each shows the text "Pi".

  make_struct_fixtures.py FOLDER      writes the documents into FOLDER
  make_struct_fixtures.py --struct PDF  prints, from qpdf --json, the structure of the file:
      rolemap K->V ... (sorted), classmap NAMES (sorted), idtree ID->S ... (sorted);
      the element tree depth first from the root, one element a line, indented by depth:
          S [id=ID] [class=C,...] [pg=PAGE] [a=KEYS|...] kids: KID ...
      where KEYS are an attribute object's keys besides O, a kid is an MCID "N", "mcr:PAGE:N", "objr:PAGE:SUBTYPE" or "elem"; "P!" after an
      element whose P is not its parent; then "page I: S@PAGE|null ..." per page with
      StructParents (the elements of its parent-tree array and their Pg), "annot I: S@PAGE" per
      annotation with StructParent, "elements N" (dictionaries with S and P in
      the file) and "outline TITLE: S|-" per outline item."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_doc_fixtures import write  # noqa: E402
from make_insert_fixtures import document  # noqa: E402

TAGGED = "/MarkInfo << /Marked true >> /StructTreeRoot 40 0 R"


def source(first_key="0"):
    # Elements: 50 Heading (page 0, ID x, class Box, attributes of revisions 1 and 0), 60 Sect holding 51 Note+3 (MCIDs on pages
    # 0 and 2), 61 Link (its link annotation and an MCID on page 0), 62 Figure (page 2 only),
    # 63 Span (page 1, ID y). Outline item Two names an element outside the tree.
    objects = {
        20: "<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /StructParent 1 /Dest [11 0 R /Fit] >>",
        30: "<< /Type /Outlines /First 31 0 R /Last 32 0 R /Count 2 >>",
        31: "<< /Title (One) /Parent 30 0 R /Next 32 0 R /Dest [10 0 R /Fit] /SE 50 0 R >>",
        32: "<< /Title (Two) /Parent 30 0 R /Prev 31 0 R /Dest [12 0 R /Fit] /SE 70 0 R >>",
        40: "<< /Type /StructTreeRoot /K [50 0 R 60 0 R] /ParentTree 41 0 R "
            "/ParentTreeNextKey 4 /IDTree << /Names [(x) 50 0 R (y) 63 0 R] >> "
            "/RoleMap << /Heading /Span /Note+3 /P /Same /Div /Heading+7 /Link "
            "/Heading+2 /Code >> "
            "/ClassMap << /SpdrArt << /O /Layout /Placement /Block >> "
            "/Box << /O /Layout /BBox [0 0 1 1] /Nested << /A 1 >> >> "
            "/Heading << /O /Layout /X 1 >> >> >>",
        41: "<< /Nums [0 [50 0 R 50 0 R 51 0 R null 61 0 R] 1 61 0 R 2 [63 0 R] "
            "3 [51 0 R null 62 0 R]] >>",
        50: "<< /Type /StructElem /S /Heading /P 40 0 R /Pg 10 0 R /K [0 1] /C /Box /ID (x) "
            "/T (Title) /R 1 /A [<< /O /Layout /Keep 1 >> 1 << /O /Layout /Drop 1 >>] >>",
        51: "<< /Type /StructElem /S /Note+3 /P 60 0 R /Pg 10 0 R /C [/SpdrArt /Box] "
            "/K [2 << /Type /MCR /Pg 12 0 R /MCID 0 >>] /A << /O /Layout /Width 5 >> >>",
        60: "<< /Type /StructElem /S /Sect /P 40 0 R /K [51 0 R 61 0 R 62 0 R 63 0 R] >>",
        61: "<< /Type /StructElem /S /Heading+7 /P 60 0 R /Pg 10 0 R "
            "/K [<< /Type /OBJR /Obj 20 0 R >> 4] >>",
        62: "<< /Type /StructElem /S /Figure /P 60 0 R /Pg 12 0 R /K 2 /Alt (pic) >>",
        63: "<< /Type /StructElem /S /Span /P 60 0 R /Pg 11 0 R /K 0 /ID (y) >>",
        70: "<< /Type /StructElem /S /P /K 9 >>",
    }
    return document(3, catalog_extra=TAGGED + " /Outlines 30 0 R",
                    page_extras=["/StructParents %s /Annots [20 0 R]" % first_key,
                                 "/StructParents 2", "/StructParents 3"],
                    extra_objects=objects)


def target():
    # One Heading element with ID x on page 0; role and class maps that clash with the source's;
    # no ParentTreeNextKey, so new keys follow the largest one.
    objects = {
        40: "<< /Type /StructTreeRoot /K [50 0 R] /ParentTree << /Nums [0 [50 0 R]] >> "
            "/IDTree << /Names [(x) 50 0 R] >> "
            "/RoleMap << /Heading /H1 /Note+3 /Div /Same /Div /Heading+7 /Figure >> "
            "/ClassMap << /SpdrArt << /O /Layout /Z 1 >> /Box << /O /Layout /W 2 >> "
            "/Heading << /O /Layout /X 2 >> >> >>",
        50: "<< /Type /StructElem /S /Heading /P 40 0 R /Pg 10 0 R /K 0 /ID (x) >>",
    }
    return document(1, catalog_extra=TAGGED, page_extras=["/StructParents 0"],
                    extra_objects=objects)


def looping():
    # 50's kids lead back to 50 through 51; 52 is its own parent and kid.
    objects = {
        40: "<< /Type /StructTreeRoot /K [50 0 R 52 0 R] /ParentTree << /Nums [0 [51 0 R 52 0 R]] >> >>",
        50: "<< /S /Div /P 51 0 R /K 51 0 R >>",
        51: "<< /S /P /P 50 0 R /Pg 10 0 R /K [0 50 0 R 51 0 R] >>",
        52: "<< /S /Span /P 52 0 R /Pg 10 0 R /K [52 0 R 1] >>",
    }
    return document(2, catalog_extra=TAGGED, page_extras=["/StructParents 0"],
                    extra_objects=objects)


def main():
    folder = sys.argv[1]
    write(folder, "struct_source.pdf", source())
    write(folder, "struct_target.pdf", target())
    write(folder, "struct_badkey.pdf", source(first_key="(zero)"))
    write(folder, "struct_loops.pdf", looping())


def struct(path):
    data = json.loads(subprocess.run(["qpdf", "--json", path], capture_output=True, text=True,
                                     check=True).stdout)
    objects = {k.split(":", 1)[1]: v.get("value", v.get("stream", {}).get("dict"))
               for k, v in data["qpdf"][1].items() if k.startswith("obj:")}
    pages = [p["object"] for p in data["pages"]]
    catalog = objects[data["qpdf"][1]["trailer"]["value"]["/Root"]]

    def get(value):
        while isinstance(value, str) and value.endswith(" R"):
            value = objects.get(value)
        return value

    def page_of(ref):
        return str(pages.index(ref)) if ref in pages else "?"

    def name(value):
        value = get(value)
        return value[1:] if isinstance(value, str) and value.startswith("/") else repr(value)

    def text(value):
        value = get(value)
        return value[2:] if isinstance(value, str) and value.startswith("u:") else repr(value)

    def as_list(value):
        value = get(value)
        if value is None:
            return []
        return value if isinstance(value, list) else [value]

    def tree_items(node, key, out, seen=None):
        seen = seen or set()
        node = get(node)
        if not isinstance(node, dict) or id(node) in seen:
            return out
        seen.add(id(node))
        items = node.get(key, [])
        out.extend(zip(items[0::2], items[1::2]))
        for kid in node.get("/Kids", []):
            tree_items(kid, key, out, seen)
        return out

    root = get(catalog.get("/StructTreeRoot"))
    lines = []
    role = get(root.get("/RoleMap")) or {}
    lines.append("rolemap " + " ".join("%s->%s" % (k[1:], name(v)) for k, v in sorted(role.items())))
    classes = get(root.get("/ClassMap")) or {}
    lines.append("classmap " + " ".join(k[1:] for k in sorted(classes)))
    ids = tree_items(root.get("/IDTree"), "/Names", [])
    lines.append("idtree " + " ".join(sorted("%s->%s" % (text(k), name(get(v).get("/S")))
                                             for k, v in ids)))

    def kid_text(kid, element):
        value = get(kid)
        if isinstance(value, int):
            return str(value)
        if value.get("/Type") == "/MCR":
            return "mcr:%s:%d" % (page_of(value.get("/Pg", element.get("/Pg"))), value["/MCID"])
        if value.get("/Type") == "/OBJR":
            return "objr:%s:%s" % (page_of(value.get("/Pg", element.get("/Pg"))), name(get(value["/Obj"]).get("/Subtype")))
        return "elem"

    def walk(ref, parent_ref, depth, seen):
        element = get(ref)
        key = ref if isinstance(ref, str) else id(element)
        if key in seen:
            lines.append("  " * depth + "again")
            return
        seen.add(key)
        parts = [name(element.get("/S"))]
        if "/ID" in element:
            parts.append("id=" + text(element["/ID"]))
        if "/C" in element:
            parts.append("class=" + ",".join(name(c) for c in as_list(element["/C"])
                                             if not isinstance(c, int)))
        if "/Pg" in element:
            parts.append("pg=" + page_of(element["/Pg"]))
        if "/A" in element:
            attrs = [get(a) for a in as_list(element["/A"]) if not isinstance(a, int)]
            parts.append("a=" + "|".join(",".join(sorted(k[1:] for k in a if k != "/O"))
                                         for a in attrs))
        kids = as_list(element.get("/K"))
        parts.append("kids: " + " ".join(kid_text(k, element) for k in kids))
        if element.get("/P") != parent_ref:
            parts.append("P!")
        lines.append("  " * depth + " ".join(parts).rstrip())
        for kid in kids:
            if kid_text(kid, element) == "elem":
                walk(kid, ref, depth + 1, seen)

    root_ref = catalog.get("/StructTreeRoot")
    seen = set()
    for kid in as_list(root.get("/K")):
        walk(kid, root_ref, 0, seen)

    parents = dict(tree_items(root.get("/ParentTree"), "/Nums", []))

    def owner(element):
        element = get(element)
        page = element.get("/Pg")
        return "%s@%s" % (name(element.get("/S")), page_of(page) if page else "-")

    for i, ref in enumerate(pages):
        page = get(ref)
        if "/StructParents" in page:
            entry = as_list(parents.get(page["/StructParents"]))
            lines.append("page %d: %s" % (i, " ".join(
                "null" if e is None else owner(e) for e in entry)))
        for annot in as_list(page.get("/Annots")):
            annot = get(annot)
            if "/StructParent" in annot:
                element = get(parents.get(annot["/StructParent"]))
                lines.append("annot %d: %s" % (i, owner(element) if element else "none"))
    count = sum(1 for v in objects.values() if isinstance(v, dict) and "/S" in v and "/P" in v)
    lines.append("elements %d" % count)
    outline = get(catalog.get("/Outlines"))
    item = get(outline.get("/First")) if outline else None
    while item:
        se = get(item.get("/SE"))
        lines.append("outline %s: %s" % (text(item["/Title"]), name(se.get("/S")) if se else "-"))
        item = get(item.get("/Next"))
    print("\n".join(lines))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--struct":
        struct(sys.argv[2])
    else:
        main()
