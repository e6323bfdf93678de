#!/usr/bin/env python3
"""Writes the content-item document into FOLDER (items.pdf)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing"))
import pdfgen  # noqa: E402

if __name__ == "__main__":
    with open(os.path.join(sys.argv[1], "items.pdf"), "wb") as out:
        out.write(pdfgen.content_item_document())
