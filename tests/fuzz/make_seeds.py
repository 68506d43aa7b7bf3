#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/<target>/corpus/seed-*).

The seeds are committed; this script only says how they were made. Each seed starts with
the target's mode byte (see the comment at the top of each target)."""
import hashlib
import hmac
import io
import json
import os
import struct
import subprocess
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, target, "corpus")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


# ---- update_reader ----------------------------------------------------------------------

def frame(obj):
    body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
    return struct.pack(">I", len(body)) + body


def file_msg(path, content, size=None):
    return frame({"type": "update_file", "path": path, "size": len(content) if size is None else size}) + content


END = frame({"type": "update_end"})
streams = {
    "end": END,
    "closed": b"",
    "two-files": file_msg("a.txt", b"hello") + file_msg("sub/new/c.txt", b"abc") + file_msg("empty", b"") + END,
    "refused": file_msg("../escape.txt", b"evil") + file_msg("/abs.txt", b"x") + file_msg("C:\\x.txt", b"y")
    + file_msg("out_dir/x.txt", b"z") + file_msg("sub/../stays.txt", b"ok") + END,
    "exe": file_msg("vorlan5-launcher", b"\x7fELF not signed") + file_msg("lib/x.so", b"not signed") + END,
    "cut-in-content": file_msg("a.txt", b"hello") + frame({"type": "update_file", "path": "b.txt", "size": 100}) + b"short",
    "cut-in-frame": file_msg("a.txt", b"hi") + struct.pack(">I", 50) + b'{"type": "upd',
    "zero-frame": struct.pack(">I", 0) + END,
    "huge-frame": struct.pack(">I", 0xFFFFFFFF) + b"abc",
    "odd-messages": frame({"type": "hello"}) + frame(b"[1, 2]") + frame(b"null") + frame(b"0") + frame(b'"x"') + END,
    "bad-json": frame(b"{not json"),
    "no-type": frame({"path": "a"}),
    "bad-size": frame({"type": "update_file", "path": "a", "size": -1}) + frame({"type": "update_file", "path": "b", "size": 1e300}),
    "no-size": frame({"type": "update_file", "path": "a"}),
    "lying-size": frame({"type": "update_file", "path": "a.txt", "size": 4294967296}) + b"abc",
    "big-file": file_msg("big.bin", bytes(range(256)) * 300) + END,
    "folder-over-file": file_msg("a.txt/inner.txt", b"x") + file_msg("sub", b"y") + END,
}
for name, stream in streams.items():
    for mode, tag in ((0x00, "recvall"), (0x02, "progress"), (0x01, "run"), (0x0B, "run-abort")):
        write("update_reader", f"{tag}-{name}", bytes([mode]) + stream)

# ---- credentials ------------------------------------------------------------------------

SALT = b"vorlan5-dev-salt-2026-abc"  # V5_CREDENTIAL_SALT's development default
KEY = hashlib.pbkdf2_hmac("sha256", b"fuzz-machine-id", SALT, 200000, 32)


def fernet(plaintext, stamp=1765800000, iv=bytes(range(16)), key=KEY):
    pad = 16 - len(plaintext) % 16
    cipher = subprocess.run(
        ["openssl", "enc", "-aes-128-cbc", "-K", key[16:].hex(), "-iv", iv.hex()],
        input=plaintext, capture_output=True, check=True).stdout
    assert len(cipher) == len(plaintext) + pad
    signed = b"\x80" + struct.pack(">Q", stamp) + iv + cipher
    import base64
    return base64.urlsafe_b64encode(signed + hmac.new(key[:16], signed, "sha256").digest())


good = fernet(b'{"email": "a@b.c", "password": "p\\u00e4ss"}')
write("credentials", "valid", b"\x00" + good)
write("credentials", "valid-not-object", b"\x00" + fernet(b"[1, 2]"))
write("credentials", "valid-not-utf8", b"\x00" + fernet(b'{"email": "\xff"}'))
write("credentials", "wrong-mac", b"\x00" + good[:-6] + (b"AAAAAA" if good[-6:] != b"AAAAAA" else b"BBBBBB"))
write("credentials", "other-key", b"\x00" + fernet(b'{"email": "a"}', key=bytes(32)))
write("credentials", "truncated", b"\x00" + good[:40])
write("credentials", "empty", b"\x00")
write("credentials", "not-base64", b"\x00" + b"%%%%not a token%%%%\n")
write("credentials", "make-object", b"\x01\x00\x05\x00" + struct.pack("<Q", 1765800000) + bytes(16)
      + b'{"email": "x@y.z", "password": "secret"}')
write("credentials", "make-mac-flip", b"\x01\xe0\x40\x00" + struct.pack("<Q", 0) + bytes(range(16)) + b'{"a": 1}')
write("credentials", "make-other-key", b"\x01\x01\x07\x00" + struct.pack("<Q", 7) + bytes(16) + b'{}')
write("credentials", "make-cut", b"\x01\x02\x33\x00" + struct.pack("<Q", 7) + bytes(16) + b'{"email": ""}')

# ---- ffmpeg_zip -------------------------------------------------------------------------


def make_zip(members, compression=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name)
            info.compress_type = compression
            z.writestr(info, data)
    return buf.getvalue()


release = make_zip([("ffmpeg-dev/bin/ffmpeg", b"#!/bin/sh\necho ffmpeg\n"), ("ffmpeg-dev/bin/ffprobe", b"probe"),
                    ("ffmpeg-dev/README.txt", b"readme")])
write("ffmpeg_zip", "release", release)
write("ffmpeg_zip", "release-stored", make_zip([("x/ffmpeg", b"a"), ("x/ffprobe", b"b")], zipfile.ZIP_STORED))
write("ffmpeg_zip", "traversal", make_zip([("../../outside/ffmpeg", b"evil"), ("/etc/ffmpeg", b"abs"),
                                           ("C:\\Windows\\ffmpeg", b"drive"), ("..\\..\\ffprobe", b"back"),
                                           ("a/../../../x/ffmpeg", b"dots")]))
write("ffmpeg_zip", "bomb", make_zip([("bomb/ffmpeg", bytes(2 * 1024 * 1024))]))
write("ffmpeg_zip", "truncated", release[: len(release) // 2])
write("ffmpeg_zip", "programs-at-root", make_zip([("ffmpeg", b"a"), ("ffprobe", b"b")]))
write("ffmpeg_zip", "later-wins", make_zip([("a/ffmpeg", b"first"), ("b/ffmpeg", b"second"), ("c/ffmpeg/", b"")]))
write("ffmpeg_zip", "empty-archive", make_zip([]))
write("ffmpeg_zip", "not-zip", b"PK\x03\x04 but nothing else")

# ---- signin -----------------------------------------------------------------------------

pages = {
    "name-first": b'<form><input type="hidden" name="csrf" value="abc123"></form>',
    "value-first": b"<input value='tok' type=hidden name='csrf'>",
    "several-values": b'<input name="csrf" value="one" data-x="y" value="two" value=""><input value="z">',
    "blanks": b'<input name = "csrf" value = "no">',
    "upper": b'<INPUT NAME="csrf" VALUE="no">',
    "none": b"<html><body>no form</body></html>",
    "multiline": b'<input name="csrf"\n  class="x"\n  value="line">',
    "utf8": "<input name='csrf' value='\u00e4\u4e2d'>".encode(),
}
for name, page in pages.items():
    write("signin", "page-" + name, b"\x00" + page)
answers = {
    "token": b'{"token": "abc"}',
    "number": b'{"token": 12345678901234567890123}',
    "escaped-key": b'{"\\u0074oken": [1, {"a": "}"}], "other": "x"}',
    "duplicate": b'{"token": 1, "token": 2}',
    "empty": b'{"token": ""}',
    "null": b'{"token": null, "error": "denied"}',
    "missing": b'{"error": "no session \\u00e4"}',
    "array": b"[1, 2]",
    "not-json": b"<html>",
    "nested": b'{"a": {"token": "inner"}, "token": true}',
    "spaces": b'{ "token" :\t-1.5e3 , "x" : "y" }',
}
for name, answer in answers.items():
    write("signin", "answer-" + name, b"\x01" + answer)

# ---- compact_json -----------------------------------------------------------------------

texts = {
    "object": b'{"type": "update_check", "files": [{"path": "a/b", "hash": "00"}], "n": 1.5}',
    "escapes": b'"\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u0000 \\u00e4 \\ud83d\\ude00"',
    "numbers": b"[0, -0, 1e300, -1.7976931348623157e308, 9007199254740993, 5e-324, 0.1, 123456789012345678]",
    "nested": b'[[[[{"a": [{}]}]]], null, true, false]',
    "unicode": "\"\u4e2d\u6587 \U0001F600 \u00e9\"".encode(),
    "duplicate-keys": b'{"a": 1, "a": 2}',
}
for name, text in texts.items():
    write("compact_json", name, b"\x00" + text)
write("compact_json", "utf16-plain", b"\x01" + "h\u00e9\u4e2d\"\\/\n\x7f".encode("utf-16-le"))
write("compact_json", "utf16-pair", b"\x01" + "\U0001F600".encode("utf-16-le"))
write("compact_json", "utf16-controls", b"\x01" + bytes(b for c in range(32) for b in (c, 0)))

# ---- paths ------------------------------------------------------------------------------

T = {name: bytes([0x80 + i]) for i, name in enumerate(
    ["..", "/", "\\", "out_dir", "out_file", "in_dir", "in_file", "sub", "a.txt", "NUL", "long", "surrogate",
     "bad", "accent", "folder", "C:", "dangling", "up", "deeper", "b.txt", "outside", "secret", "dot", "han", "sibling"])}


def path(*parts):
    return b"".join(T.get(p, p.encode() if isinstance(p, str) else p) for p in parts)


cases = {
    "plain": path("a.txt"),
    "climb": path("..", "/", "..", "/", "outside", "/", "secret"),
    "link-out": path("out_dir", "/", "secret"),
    "link-file": path("out_file"),
    "link-in": path("in_dir", "/", "b.txt"),
    "back-slashes": path("sub", "\\", "..", "\\", "a.txt"),
    "nul": path("a.txt", "NUL", "/", "..", "/", "..", "/", "secret"),
    "long": path("long", "/", "long", "/", "a.txt"),
    "not-utf8": path("bad"),
    "absolute": path("folder", "/", "a.txt"),
    "absolute-out": path("outside", "/", "secret"),
    "drive": path("C:", "\\", "x"),
    "up-link": path("sub", "/", "up", "/", "..", "/", "secret"),
    "dot-steps": path("dot", "/", "sub", "/", "dot", "/", "deeper", "/", "..", "/", "b.txt"),
    "dangling": path("dangling", "/", "x"),
    "surrogate": path("surrogate", "accent"),
    "sibling": path("sibling"),
}
for name, p in cases.items():
    for mode, tag in ((0x01, "dest"), (0x00, "delete"), (0x02, "delete-in")):
        write("paths", f"{tag}-{name}", bytes([mode]) + p)
