"""Prints a file's optional-content properties as qpdf reads them, one line per configuration:
groups by their Name, labels as (text) with only the file name of a path kept.

  oc_summary.py FILE
"""
import json
import os
import subprocess
import sys


def main():
    out = subprocess.run(["qpdf", "--json", sys.argv[1]], check=True, capture_output=True).stdout
    objects = json.loads(out)["qpdf"][1]

    def value(v):
        if isinstance(v, str) and v.endswith(" 0 R"):
            entry = objects.get("obj:" + v, {})
            return entry.get("value", entry.get("stream", {}).get("dict"))
        return v

    def text(v):
        v = value(v)
        if isinstance(v, str) and v.startswith("u:"):
            return v[2:]
        if isinstance(v, str) and v.startswith("b:"):
            return bytes.fromhex(v[2:]).decode("latin-1")
        return repr(v)

    def show(v):
        v = value(v)
        if isinstance(v, list):
            return "[" + " ".join(show(e) for e in v) + "]"
        if isinstance(v, dict):
            return text(v.get("/Name")) if v.get("/Type") == "/OCG" else "<<dict>>"
        if isinstance(v, str) and (v.startswith("u:") or v.startswith("b:")):
            return "(" + os.path.basename(text(v)) + ")"
        return str(v)

    root = value(objects["trailer"]["value"]["/Root"])
    props = value(root.get("/OCProperties"))
    if props is None:
        print("none")
        return
    print("OCGs " + show(props.get("/OCGs", [])))
    configs = [("D", value(props.get("/D", {})))]
    configs += [("C%d" % i, value(c)) for i, c in enumerate(value(props.get("/Configs", [])))]
    for label, config in configs:
        parts = [label]
        for key in ("/Name", "/BaseState", "/Intent", "/ON", "/OFF", "/Order", "/RBGroups"):
            if key in config:
                parts.append(key[1:] + "=" + (text(config[key]) if key == "/Name"
                                               else show(config[key])))
        if "/AS" in config:
            rules = value(config["/AS"])
            parts.append("AS=" + " ".join(
                "%s:%s:%s" % (value(r)["/Event"], show(value(r).get("/OCGs", [])),
                              show(value(r)["/Category"])) for r in rules))
        print(" ".join(parts))


main()
