#!/usr/bin/env python3
"""Writes zip archives described in a JSON file, with Python's zipfile as the producer.

    make_zips.py SPEC.json OUT_DIR

SPEC is a list of archives:
  {"file": "x.zip",
   "entries": [{"name": "a/b.txt", "data": "text",
                "method": "stored" | "deflated" | "bzip2",   (default "deflated")
                "raw_name_hex": "6361 6682",    the name's bytes in the headers instead of "name"
                "utf8_flag": true | false,      set or clear bit 11 after writing
                "encrypted_flag": true,         set bit 0 (the data stays plain)
                "mode": 0o120777}],             Unix mode in the external attributes
   "many": {"count": 70000, "folders": 100},    extra file entries f<i>/<n>.txt holding "<n>"
   "damage": "crc" | "deflate" | "truncate"}    spoil the data of the first entry, or cut the
                                                file in half
"""
import json
import struct
import sys
import zipfile
from pathlib import Path

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2}


def placeholder(index, length):
    # A unique ASCII name of the raw name's length, replaced in the headers afterwards.
    text = f"@{index}@"
    if len(text) > length:
        raise ValueError(f"raw name of entry {index} is too short for its placeholder")
    return text + "#" * (length - len(text))


def central_headers(data):
    """Offsets of the central-directory records, in order."""
    offsets = []
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            return offsets
        offsets.append(at)
        at += 4


def set_flag(data, local_offset, central_offset, bit, on):
    for offset, field in ((local_offset, 6), (central_offset, 8)):
        (flags,) = struct.unpack_from("<H", data, offset + field)
        flags = flags | bit if on else flags & ~bit
        struct.pack_into("<H", data, offset + field, flags)


def write_archive(spec, out_dir):
    path = out_dir / spec["file"]
    path.parent.mkdir(parents=True, exist_ok=True)
    entries = spec.get("entries", [])
    infos = []
    with zipfile.ZipFile(path, "w") as archive:
        for index, entry in enumerate(entries):
            raw = bytes.fromhex(entry["raw_name_hex"]) if "raw_name_hex" in entry else None
            name = placeholder(index, len(raw)) if raw is not None else entry["name"]
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = METHODS[entry.get("method", "deflated")]
            if "mode" in entry:
                info.external_attr = entry["mode"] << 16
                info.create_system = 3
            archive.writestr(info, entry.get("data", "").encode())
            infos.append((info, raw))
        many = spec.get("many")
        if many:
            for n in range(many["count"]):
                info = zipfile.ZipInfo(f"f{n % many['folders']}/{n}.txt", date_time=(2020, 1, 1, 0, 0, 0))
                archive.writestr(info, str(n).encode())
    data = bytearray(path.read_bytes())
    centrals = central_headers(data)
    for index, (info, raw) in enumerate(infos):
        entry = entries[index]
        if "utf8_flag" in entry:
            set_flag(data, info.header_offset, centrals[index], 0x800, entry["utf8_flag"])
        if entry.get("encrypted_flag"):
            set_flag(data, info.header_offset, centrals[index], 0x1, True)
        if raw is not None:
            name = info.filename.encode("ascii")
            data = bytearray(bytes(data).replace(name, raw))
    damage = spec.get("damage")
    if damage in ("crc", "deflate"):
        info = infos[0][0]
        (name_length, extra_length) = struct.unpack_from("<HH", data, info.header_offset + 26)
        start = info.header_offset + 30 + name_length + extra_length
        if damage == "crc":
            data[start] ^= 0x01
        else:
            for at in range(start, start + min(info.compress_size, 64)):
                data[at] ^= 0x5A
    if damage == "truncate":
        data = data[: len(data) // 2]
    path.write_bytes(bytes(data))


def main():
    specs = json.loads(Path(sys.argv[1]).read_text(encoding="utf-8"))
    out_dir = Path(sys.argv[2])
    for spec in specs:
        write_archive(spec, out_dir)


if __name__ == "__main__":
    main()
