#!/usr/bin/env python3
"""Writes the archives a JSON document on standard input describes, with Python's zipfile and
tarfile as the producers. They write names, link targets and modes exactly as given, hostile ones
included.

    make_archives.py OUT_DIR < ARCHIVES.json

ARCHIVES is a list of archives:
  {"file": "x.zip",                             below OUT_DIR
   "format": "zip" | "tar.gz",                  (default "zip")
   "entries": [{"name": "a/b.txt", "data": "text",
                "kind": "file" | "dir" | "symlink" | "hardlink" | "fifo" | "chr",
                                                (default "file"; tar.gz takes every kind, zip the
                                                first three)
                "data_file": "/path",           the data read from this file instead
                "target": "../x",               link target
                "mode": 0o644,                  permission bits (tar.gz: default 0o644); in a zip
                                                the Unix attributes, the type taken from "kind"
                                                unless the mode holds one (0o120777)
                "unix": true | false,           zip: write Unix attributes (default: when "mode"
                                                is given)
                Zip only:
                "method": "stored" | "deflated" | "bzip2",   (default "deflated")
                "raw_name_hex": "6361 6682",    the name's bytes in the headers instead of "name"
                "utf8_flag": true | false,      set or clear bit 11 after writing
                "encrypted_flag": true,         set bit 0 (the data stays plain)
                "data_hex": "efbbbf7b7d",       the data as raw bytes
                "zip": {"entries": [...], ...}, the data is this archive (any zip fields but
                                                "file"), so archives nest
                "zeros": 1073741824,            the data is this many zero bytes, streamed
                "declared_size": 1000}],        the uncompressed size the headers claim
                                                (a name may repeat: each entry is written)
   Zip only:
   "many": {"count": 70000, "folders": 100},    extra file entries f<i>/<n>.txt holding "<n>"
   "damage": "crc" | "deflate" | "truncate"     spoil the data of the first entry, or cut the
                                                file in half,
           | "local-signature" | "local-name"   or spoil the first entry's local header (its
                                                signature, or a letter of its name),
           | "shared-data",                     or add "repeat" central records that point at
   "repeat": 200,                               the first entry's data
   "zip64": true,                               every central record keeps its sizes and offset
                                                in a ZIP64 extra field, and ZIP64 end records
                                                close the archive
   "nest": {"depth": 10000, "name": "a.jar"},   the archive is wrapped this many times, each
                                                wrapper holding only the one below as a stored
                                                entry of that name
   "comment_hex": "504b0506",                   the archive comment, as raw bytes
   "append_hex": "00ff"}                        bytes written after the archive
"""
import io
import json
import stat
import struct
import sys
import tarfile
import zipfile
from pathlib import Path

METHODS = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED,
           "bzip2": zipfile.ZIP_BZIP2}
ZIP_TYPES = {"file": stat.S_IFREG, "dir": stat.S_IFDIR, "symlink": stat.S_IFLNK}
TAR_TYPES = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE,
             "chr": tarfile.CHRTYPE, "dir": tarfile.DIRTYPE}
DATE = (2020, 1, 1, 0, 0, 0)


def data_of(entry):
    if entry.get("data_file"):
        return Path(entry["data_file"]).read_bytes()
    if "data_hex" in entry:
        return bytes.fromhex(entry["data_hex"])
    if "zip" in entry:
        return zip_bytes(entry["zip"])
    return entry.get("data", "").encode("utf-8")


def placeholder(index, length):
    # A unique ASCII name of the raw name's length, replaced in the headers afterwards.
    text = f"@{index}@"
    if len(text) > length:
        raise ValueError(f"raw name of entry {index} is too short for its placeholder")
    return text + "#" * (length - len(text))


def central_headers(data):
    """Offsets of the central-directory records, in order, found from the end record (nested
    archives hold records of their own)."""
    end = data.rfind(b"PK\x05\x06")
    (count, size, offset) = struct.unpack_from("<HII", data, end + 10)
    if count == 0xFFFF or offset == 0xFFFFFFFF:
        (zip64_end,) = struct.unpack_from("<Q", data, end - 20 + 8)
        (count, _, size, offset) = struct.unpack_from("<QQQQ", data, zip64_end + 24)
    offsets = []
    at = offset
    for _ in range(count):
        offsets.append(at)
        (name_length, extra_length, comment_length) = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + name_length + extra_length + comment_length
    return offsets


def set_flag(data, local_offset, central_offset, bit, on):
    for offset, field in ((local_offset, 6), (central_offset, 8)):
        (flags,) = struct.unpack_from("<H", data, offset + field)
        flags = flags | bit if on else flags & ~bit
        struct.pack_into("<H", data, offset + field, flags)


def zip_info(index, entry):
    raw = bytes.fromhex(entry["raw_name_hex"]) if "raw_name_hex" in entry else None
    name = placeholder(index, len(raw)) if raw is not None else entry["name"]
    info = zipfile.ZipInfo(name, date_time=DATE)
    info.compress_type = METHODS[entry.get("method", "deflated")]
    kind = entry.get("kind", "file")
    if entry.get("unix", "mode" in entry):
        mode = entry.get("mode", 0o644)
        if stat.S_IFMT(mode) == 0:
            mode |= ZIP_TYPES[kind]
        info.external_attr = mode << 16
        info.create_system = 3
    elif "unix" in entry:
        info.create_system = 0
    if kind == "dir":
        info.external_attr |= 0x10
    return info, raw


def zip_payload(entry):
    kind = entry.get("kind", "file")
    if kind == "symlink":
        return entry["target"].encode("utf-8")
    if kind == "dir":
        return b""
    return data_of(entry)


def write_entry(archive, info, entry):
    zeros = entry.get("zeros")
    if zeros is None:
        archive.writestr(info, zip_payload(entry))
        return
    block = bytes(1 << 20)
    with archive.open(info, "w", force_zip64=zeros >= zipfile.ZIP64_LIMIT) as out:
        for left in range(zeros, 0, -len(block)):
            out.write(block[: min(left, len(block))])


def zip64_records(data):
    """The archive with every central record deferring its sizes and local header offset to a
    ZIP64 extra field, and closed by the ZIP64 end record, its locator and an end record whose
    fields all defer to them."""
    end = data.rfind(b"PK\x05\x06")
    (count, size, offset) = struct.unpack_from("<HII", data, end + 10)
    records = bytearray()
    at = offset
    for _ in range(count):
        fixed = bytearray(data[at : at + 46])
        (compressed, uncompressed) = struct.unpack_from("<II", fixed, 20)
        (name_length, extra_length, comment_length) = struct.unpack_from("<HHH", fixed, 28)
        (header_offset,) = struct.unpack_from("<I", fixed, 42)
        name = data[at + 46 : at + 46 + name_length]
        extra = data[at + 46 + name_length : at + 46 + name_length + extra_length]
        comment = data[at + 46 + name_length + extra_length :
                       at + 46 + name_length + extra_length + comment_length]
        extra += struct.pack("<HHQQQ", 1, 24, uncompressed, compressed, header_offset)
        struct.pack_into("<H", fixed, 6, 45)
        struct.pack_into("<II", fixed, 20, 0xFFFFFFFF, 0xFFFFFFFF)
        struct.pack_into("<H", fixed, 30, len(extra))
        struct.pack_into("<I", fixed, 42, 0xFFFFFFFF)
        records += fixed + name + extra + comment
        at += 46 + name_length + extra_length + comment_length
    zip64_end = offset + len(records)
    tail = struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 45, 45, 0, 0, count, count,
                       len(records), offset)
    tail += struct.pack("<4sIQI", b"PK\x06\x07", 0, zip64_end, 1)
    tail += struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                        0xFFFFFFFF, 0)
    return data[:offset] + bytes(records) + tail


def nested(data, nest):
    for _ in range(nest["depth"]):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            info = zipfile.ZipInfo(nest["name"], date_time=DATE)
            info.compress_type = zipfile.ZIP_STORED
            archive.writestr(info, data)
        data = buffer.getvalue()
    return data


def zip_bytes(layout):
    entries = layout.get("entries", [])
    infos = []
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        if "comment_hex" in layout:
            archive.comment = bytes.fromhex(layout["comment_hex"])
        for index, entry in enumerate(entries):
            info, raw = zip_info(index, entry)
            write_entry(archive, info, entry)
            infos.append((info, raw))
        many = layout.get("many")
        if many:
            for n in range(many["count"]):
                info = zipfile.ZipInfo(f"f{n % many['folders']}/{n}.txt", date_time=DATE)
                archive.writestr(info, str(n).encode())
    data = bytearray(buffer.getvalue())
    centrals = central_headers(data)
    for index, (info, raw) in enumerate(infos):
        entry = entries[index]
        if "utf8_flag" in entry:
            set_flag(data, info.header_offset, centrals[index], 0x800, entry["utf8_flag"])
        if entry.get("encrypted_flag"):
            set_flag(data, info.header_offset, centrals[index], 0x1, True)
        if "declared_size" in entry:
            struct.pack_into("<I", data, info.header_offset + 22, entry["declared_size"])
            struct.pack_into("<I", data, centrals[index] + 24, entry["declared_size"])
        if raw is not None:
            name = info.filename.encode("ascii")
            data = bytearray(bytes(data).replace(name, raw))
    damage = layout.get("damage")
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
    if damage == "local-signature":
        data[infos[0][0].header_offset : infos[0][0].header_offset + 4] = b"XXXX"
    if damage == "local-name":
        data[infos[0][0].header_offset + 30] ^= 0x20
    if damage == "shared-data":
        first = centrals[0]
        (name_length, extra_length, comment_length) = struct.unpack_from("<HHH", data, first + 28)
        record = bytes(data[first : first + 46 + name_length + extra_length + comment_length])
        repeat = layout.get("repeat", 1)
        end = bytes(data).rfind(b"PK\x05\x06")
        (on_disk, total, size) = struct.unpack_from("<HHI", data, end + 8)
        data = data[:end] + record * repeat + data[end:]
        end += len(record) * repeat
        struct.pack_into("<HHI", data, end + 8, on_disk + repeat, total + repeat,
                         size + len(record) * repeat)
    if layout.get("zip64"):
        data = zip64_records(bytes(data))
    if "nest" in layout:
        data = nested(bytes(data), layout["nest"])
    return bytes(data) + bytes.fromhex(layout.get("append_hex", ""))


def write_zip(layout, path):
    path.write_bytes(zip_bytes(layout))


def write_tar_gz(layout, path):
    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for entry in layout.get("entries", []):
            info = tarfile.TarInfo(entry["name"])
            info.mode = entry.get("mode", 0o644)
            kind = entry.get("kind", "file")
            if kind == "file":
                data = data_of(entry)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
                continue
            info.type = TAR_TYPES[kind]
            info.linkname = entry.get("target", "")
            if kind == "chr":
                info.devmajor, info.devminor = 1, 3
            archive.addfile(info)


def main():
    layouts = json.load(sys.stdin)
    out_dir = Path(sys.argv[1])
    for layout in layouts:
        path = out_dir / layout["file"]
        path.parent.mkdir(parents=True, exist_ok=True)
        if layout.get("format", "zip") == "tar.gz":
            write_tar_gz(layout, path)
        else:
            write_zip(layout, path)


if __name__ == "__main__":
    main()
