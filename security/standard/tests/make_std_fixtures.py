#!/usr/bin/env python3
"""Writes a one-page base document and its qpdf-encrypted variants into the folder given.

Beside each NAME.pdf: NAME.enc, what `qpdf --show-encryption --show-encryption-key` prints with
the user password (or none), and NAME.dict, the Encrypt dictionary as object text."""
import os
import subprocess
import sys

FIXTURES = {
    # name: (qpdf --encrypt arguments, user password or None)
    "r2": (["--allow-weak-crypto", "--encrypt", "u", "o", "40", "--"], "u"),
    "r2_p16": (["--allow-weak-crypto", "--encrypt", "u", "o", "40", "--print=n", "--modify=n", "--"], "u"),
    "r3": (["--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--"], "u"),
    "r3_p3388": (["--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--print=low",
                  "--modify=none", "--extract=n", "--"], "u"),
    "r3_p1564": (["--allow-weak-crypto", "--encrypt", "u", "o", "128", "--use-aes=n", "--extract=n",
                  "--accessibility=n", "--assemble=n", "--modify-other=n", "--"], "u"),
    "r3_empty_user": (["--allow-weak-crypto", "--encrypt", "", "o", "128", "--use-aes=n", "--"], None),
    "r3_empty_both": (["--allow-weak-crypto", "--encrypt", "", "", "128", "--use-aes=n", "--"], None),
    "r4_rc4": (["--allow-weak-crypto", "--encrypt", "u", "o", "128", "--force-V4", "--use-aes=n", "--"], "u"),
    "r4_aes": (["--encrypt", "u", "o", "128", "--use-aes=y", "--"], "u"),
    "r4_aes_clear": (["--encrypt", "u", "o", "128", "--use-aes=y", "--cleartext-metadata", "--"], "u"),
    "r5": (["--encrypt", "u", "o", "256", "--force-R5", "--"], "u"),
    "r5_p3388": (["--encrypt", "u", "o", "256", "--force-R5", "--print=low", "--modify=none",
                  "--extract=n", "--"], "u"),
    "r6": (["--encrypt", "u", "o", "256", "--"], "u"),
}


def base():
    content = b"BT /F1 12 Tf 72 720 Td (Secret page) Tj ET"
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        b"<< /Title (Secret title) >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n\r\n" % offset
    ident = b"<00112233445566778899AABBCCDDEEFF>"
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 5 0 R /ID [%s %s] >>\n" % (
        len(objects) + 1, ident, ident)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def main():
    folder = sys.argv[1]
    base_path = os.path.join(folder, "base.pdf")
    with open(base_path, "wb") as f:
        f.write(base())
    for name, (args, password) in FIXTURES.items():
        path = os.path.join(folder, name + ".pdf")
        subprocess.run(["qpdf"] + args[:-1] + ["--", base_path, path], check=True)
        show = ["qpdf", "--show-encryption", "--show-encryption-key"]
        if password is not None:
            show.append("--password=" + password)
        result = subprocess.run(show + [path], capture_output=True, text=True)
        with open(os.path.join(folder, name + ".enc"), "w") as f:
            f.write(result.stdout)
        pw = ["--password=" + (password if password is not None else "")]
        if name == "r6":
            continue
        # qpdf prints strings of the Encrypt dictionary as raw bytes when it sees no need to
        # escape them, so their output is handled as bytes, never decoded as text.
        encrypt = subprocess.run(["qpdf", "--show-object=trailer"] + pw + [path],
                                 capture_output=True, check=True).stdout
        ref = encrypt.split(b"/Encrypt ")[1].split(b" R")[0].split()[0].decode("ascii")
        text = subprocess.run(["qpdf", "--show-object=" + ref] + pw + [path],
                              capture_output=True, check=True).stdout
        with open(os.path.join(folder, name + ".dict"), "wb") as f:
            f.write(text)


if __name__ == "__main__":
    main()
