#!/usr/bin/env python3
"""Builds the library tables the launcher carries (src/instance/data/*.json).

Inputs are published metadata documents (the shared fixtures folder):
  lwjgl-meta/net.minecraft/index.json        game version -> LWJGL version it uses
  lwjgl-meta/org.lwjgl3/<v>.json             LWJGL 3 replacement sets
  lwjgl-meta/org.lwjgl/2.9.4-nightly-20150209.json   LWJGL 2 replacement set
  lwjgl-meta/meta-common/mojang-library-patches.json  library patch entries
  lwjgl-meta/net.minecraft/{1.12.2,1.20.1}.json       the patches as applied
  upstream/mojang/versions/*.json            the game's own documents (cross-checks)

Outputs (written only when every check passes):
  lwjgl_version_matches.json  {"<game version id>": "<lwjgl version>", ...}, newest first
  library_overrides.json      {"lwjgl_group_ids": [...], "overrides": [<set>, ...]}
  library_patches.json        [{"_comment", "match", "override"?, "additionalLibraries"?}, ...]

Usage:
  tools/gen_library_tables.py [--fixtures DIR] [--out DIR] [--check]
--check compares the generated texts with the files in --out and fails on any difference.
Standard library only.
"""

import argparse
import json
import re
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DEFAULT_FIXTURES = REPO.parent / "shared" / "fixtures"
DEFAULT_OUT = REPO / "src" / "instance" / "data"

NEWEST_GAME_VERSION = "24w40a"
OLDEST_GAME_VERSION = "rd-132211"

# (LWJGL version, rows, newest id, oldest id) of each run, newest first.
EXPECTED_RUNS = [
    ("3.3.3", 33, "24w40a", "24w14a"),
    ("3.3.2", 39, "24w14potato", "23w35a"),
    ("3.3.1", 73, "23w33a", "22w16a"),
    ("3.2.2", 186, "22w15a", "1.14.3-pre2"),
    ("3.2.1", 29, "1.14.3-pre1", "19w06a"),
    ("3.1.6", 38, "19w05a", "1.13-pre4"),
    ("3.1.2", 45, "1.13-pre3", "17w43a"),
    ("2.9.4-nightly-20150209", 424, "1.12.2", "rd-132211"),
]

LWJGL_GROUP_IDS = ["org.lwjgl", "org.lwjgl.lwjgl", "net.java.jinput", "net.java.jutils"]

# Table order of the replacement sets, with the size and module list of each.
SEPARATE_MODULES = ["lwjgl", "lwjgl-freetype", "lwjgl-glfw", "lwjgl-jemalloc", "lwjgl-openal",
                    "lwjgl-opengl", "lwjgl-stb", "lwjgl-tinyfd"]
CLASSIFIER_MODULES = ["lwjgl-glfw", "lwjgl-jemalloc", "lwjgl-openal", "lwjgl-opengl", "lwjgl-stb",
                      "lwjgl"]
OVERRIDE_SETS = [
    ("org.lwjgl3", "3.3.3", 72, "separate", SEPARATE_MODULES),
    ("org.lwjgl3", "3.1.2", 48, "classifier", CLASSIFIER_MODULES),
    ("org.lwjgl3", "3.3.2", 72, "separate", SEPARATE_MODULES),
    ("org.lwjgl3", "3.2.1", 48, "classifier", CLASSIFIER_MODULES),
    ("org.lwjgl3", "3.1.6", 48, "classifier", CLASSIFIER_MODULES),
    ("org.lwjgl3", "3.2.2", 56, "classifier", CLASSIFIER_MODULES + ["lwjgl-tinyfd"]),
    ("org.lwjgl3", "3.3.1", 63, "separate", [m for m in SEPARATE_MODULES if m != "lwjgl-freetype"]),
    ("org.lwjgl", "2.9.4-nightly-20150209", 6, "lwjgl2", []),
]
SET_KEYS = {"conflicts", "formatVersion", "libraries", "name", "order", "releaseTime", "type", "uid",
            "version", "volatile"}

OBJC_BRIDGE_OLD = "ca.weblite:java-objc-bridge:1.0.0"
OBJC_BRIDGE = "ca.weblite:java-objc-bridge:1.1"
TEXT2SPEECH_MATCH = ["com.mojang:text2speech:1.0.10", "com.mojang:text2speech:1.5",
                     "com.mojang:text2speech:1.6", "com.mojang:text2speech:1.7",
                     "com.mojang:text2speech:1.10.1", "com.mojang:text2speech:1.10.3",
                     "com.mojang:text2speech:1.11.2"]

SHA1 = re.compile(r"^[0-9a-f]{40}$")


class InputError(Exception):
    pass


def require(condition, message):
    if not condition:
        raise InputError(message)


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        raise InputError(f"cannot read {path}: {e}") from e
    except json.JSONDecodeError as e:
        raise InputError(f"{path} is not JSON: {e}") from e


def lwjgl_of(entry):
    found = [r for r in entry.get("requires", []) if r.get("uid") in ("org.lwjgl", "org.lwjgl3")]
    require(len(found) == 1 and isinstance(found[0].get("suggests"), str),
            f"game version {entry.get('version')!r} names no single suggested LWJGL version")
    return found[0]["suggests"]


def build_version_matches(fixtures):
    index = load(fixtures / "lwjgl-meta" / "net.minecraft" / "index.json")
    ids = [v["version"] for v in index["versions"]]
    require(len(set(ids)) == len(ids), "the game version index repeats an id")
    require(NEWEST_GAME_VERSION in ids, f"{NEWEST_GAME_VERSION} is not in the game version index")
    rows = index["versions"][ids.index(NEWEST_GAME_VERSION):]
    require(rows[-1]["version"] == OLDEST_GAME_VERSION,
            f"the index does not end at {OLDEST_GAME_VERSION}")

    matches = {v["version"]: lwjgl_of(v) for v in rows}
    runs = []
    for v in rows:
        lwjgl = matches[v["version"]]
        if runs and runs[-1][0] == lwjgl:
            runs[-1][1].append(v["version"])
        else:
            runs.append((lwjgl, [v["version"]]))
    got = [(lwjgl, len(r), r[0], r[-1]) for lwjgl, r in runs]
    require(got == EXPECTED_RUNS, f"runs of the version table differ: {got}")

    manifest = load(fixtures / "upstream" / "mojang" / "version_manifest_v2.json")
    manifest_ids = [v["id"] for v in manifest["versions"]]
    covered = manifest_ids[manifest_ids.index(NEWEST_GAME_VERSION):]
    missing = [i for i in covered if i not in matches]
    require(not missing, f"game manifest ids missing from the table: {missing}")
    return matches


def libraries_of(document):
    return {lib["name"]: lib for lib in document["libraries"]}


def check_download(where, download):
    require(isinstance(download, dict), f"{where}: download is not an object")
    require(isinstance(download.get("sha1"), str) and SHA1.match(download["sha1"]),
            f"{where}: no 40-digit lower-case SHA-1")
    require(isinstance(download.get("size"), int) and download["size"] >= 0, f"{where}: no size")
    require(isinstance(download.get("url"), str) and download["url"].startswith("https://"),
            f"{where}: no https URL")


def check_library(where, lib):
    require(isinstance(lib.get("name"), str), f"{where}: library without a name")
    downloads = lib.get("downloads")
    require(isinstance(downloads, dict), f"{where}: {lib['name']} has no downloads")
    if "artifact" in downloads:
        check_download(f"{where}: {lib['name']} artifact", downloads["artifact"])
    for key, download in downloads.get("classifiers", {}).items():
        check_download(f"{where}: {lib['name']} {key}", download)
    require("artifact" in downloads or downloads.get("classifiers"),
            f"{where}: {lib['name']} downloads nothing")


def os_names(lib):
    return [(r["action"], r.get("os", {}).get("name")) for r in lib.get("rules", [])]


def check_separate_set(version, libraries, modules):
    expected_names = set()
    for module in modules:
        for suffix in ["", "-natives-linux", "-natives-macos", "-natives-macos-arm64",
                       "-natives-windows", "-natives-windows-x86", "-natives-windows-arm64"]:
            expected_names.add(f"org.lwjgl:{module}{suffix}:{version}")
        for arm in ["arm64", "arm32"]:
            expected_names.add(f"org.lwjgl:{module}-natives-linux-{arm}:{version}-lwjgl.1")
    if version == "3.3.3":
        expected_names.remove("org.lwjgl:lwjgl-freetype-natives-macos:3.3.3")
        expected_names.add("org.lwjgl:lwjgl-freetype-natives-macos-patch:3.3.3")
    if version == "3.3.1":
        expected_names.remove("org.lwjgl:lwjgl-glfw-natives-linux:3.3.1")
        expected_names.add("org.lwjgl:lwjgl-glfw-natives-linux:3.3.2-lwjgl.1")
        expected_names.remove("org.lwjgl:lwjgl-jemalloc-natives-linux-arm64:3.3.1-lwjgl.1")
    names = [lib["name"] for lib in libraries]
    got = set(names)
    if version == "3.3.1":
        independent = [n for n in got - expected_names
                       if n.startswith("org.lwjgl:lwjgl-jemalloc-natives-linux-arm64:3.3.1-")]
        require(len(independent) == 1, "3.3.1: no independent jemalloc linux-arm64 build")
        expected_names.add(independent[0])
    require(got == expected_names and len(names) == len(got),
            f"{version}: names differ: extra {sorted(got - expected_names)}, "
            f"missing {sorted(expected_names - got)}")
    for lib in libraries:
        require("natives" not in lib and "classifiers" not in lib["downloads"],
                f"{version}: {lib['name']} has natives or classifiers")


def check_classifier_set(version, libraries, modules):
    require(len(libraries) == 8 * len(modules), f"{version}: not eight libraries per module")
    for first, second in zip(libraries[0::2], libraries[1::2]):
        require(set(first["downloads"]) == {"artifact"}, f"{version}: {first['name']} is not "
                "artifact only")
        require(first["downloads"]["artifact"] == second["downloads"]["artifact"],
                f"{version}: {second['name']} does not repeat the artifact")
        classifiers = set(second["downloads"].get("classifiers", {}))
        require(classifiers == set(second.get("natives", {}).values()),
                f"{version}: {second['name']} classifiers differ from its natives")


def check_lwjgl2_set(libraries):
    names = [lib["name"] for lib in libraries]
    require(names == ["net.java.jinput:jinput-platform:2.0.5", "net.java.jinput:jinput:2.0.5",
                      "net.java.jutils:jutils:1.0.0",
                      "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209",
                      "org.lwjgl.lwjgl:lwjgl:2.9.4-nightly-20150209",
                      "org.lwjgl.lwjgl:lwjgl_util:2.9.4-nightly-20150209"],
            f"LWJGL 2 set names differ: {names}")
    require("artifact" not in libraries[0]["downloads"], "jinput-platform has an artifact")
    require(libraries[3]["downloads"]["artifact"]["size"] == 22,
            "lwjgl-platform artifact is not the 22-byte archive")


def build_overrides(fixtures):
    sets = []
    for uid, version, count, layout, modules in OVERRIDE_SETS:
        document = load(fixtures / "lwjgl-meta" / uid / f"{version}.json")
        require(set(document) == SET_KEYS, f"{uid} {version}: members {sorted(document)}")
        require(document["version"] == version and document["uid"] == uid,
                f"{uid} {version}: names another version")
        libraries = document["libraries"]
        require(len(libraries) == count, f"{version}: {len(libraries)} libraries, not {count}")
        for lib in libraries:
            check_library(version, lib)
            require(lib["name"].split(":")[0] in LWJGL_GROUP_IDS,
                    f"{version}: {lib['name']} is outside the LWJGL groups")
        if layout == "separate":
            check_separate_set(version, libraries, modules)
        elif layout == "classifier":
            check_classifier_set(version, libraries, modules)
        else:
            check_lwjgl2_set(libraries)
        sets.append(document)
    return {"lwjgl_group_ids": LWJGL_GROUP_IDS, "overrides": sets}


def find_patch(entries, match):
    found = [e for e in entries if e.get("match") == match]
    require(len(found) == 1, f"no single patch entry matches exactly {match}")
    return found[0]


def build_patches(fixtures):
    meta = fixtures / "lwjgl-meta"
    entries = load(meta / "meta-common" / "mojang-library-patches.json")
    processed_old = load(meta / "net.minecraft" / "1.12.2.json")["libraries"]
    processed_new = libraries_of(load(meta / "net.minecraft" / "1.20.1.json"))
    upstream_new = libraries_of(load(fixtures / "upstream" / "mojang" / "versions" / "1.20.1.json"))

    objc_old = find_patch(entries, [OBJC_BRIDGE_OLD])
    require(set(objc_old) == {"_comment", "match", "additionalLibraries"},
            f"{OBJC_BRIDGE_OLD} entry has members {sorted(objc_old)}")
    require(len(objc_old["additionalLibraries"]) == 1, f"{OBJC_BRIDGE_OLD}: not one addition")
    require(objc_old["additionalLibraries"][0] in processed_old,
            f"{OBJC_BRIDGE_OLD}: addition not seen applied in the processed 1.12.2 document")

    text2speech = find_patch(entries, TEXT2SPEECH_MATCH)
    require(set(text2speech) == {"_comment", "match", "override", "additionalLibraries"},
            f"text2speech entry has members {sorted(text2speech)}")
    require(set(text2speech["override"]) == {"rules"}, "text2speech override is not rules only")
    require(text2speech["additionalLibraries"][0] in processed_old,
            "text2speech addition not seen applied in the processed 1.12.2 document")
    patched = [lib for lib in processed_old if lib["name"] == "com.mojang:text2speech:1.10.3"]
    require(patched and all(lib.get("rules") == text2speech["override"]["rules"] for lib in patched),
            "text2speech rules not seen applied in the processed 1.12.2 document")

    # The published entry for objc-bridge 1.1 names only osx-arm64, and the processed game
    # document shows the rules that launchers end up with: the game's own osx rule kept beside it.
    # The table replaces rules whole, so it carries the processed rules.
    objc = find_patch(entries, [OBJC_BRIDGE])
    applied_rules = processed_new[OBJC_BRIDGE]["rules"]
    own_rules = upstream_new[OBJC_BRIDGE]["rules"]
    require(all(rule in applied_rules for rule in own_rules + objc["override"]["rules"]),
            f"{OBJC_BRIDGE}: processed rules do not join the game's and the published ones")
    require(os_names({"rules": applied_rules}) == [("allow", "osx"), ("allow", "osx-arm64")],
            f"{OBJC_BRIDGE}: processed rules are {applied_rules}")
    objc_entry = {
        "_comment": "Keep osx and also allow osx-arm64 for existing java-objc-bridge:1.1",
        "match": [OBJC_BRIDGE],
        "override": {"rules": applied_rules},
    }

    for entry in (objc_old, text2speech):
        for lib in entry.get("additionalLibraries", []):
            check_library("patches", lib)
    return [objc_old, text2speech, objc_entry]


def cross_check_game_documents(fixtures, matches):
    """The version the table maps a game document to must be one of its own LWJGL 3 cores
    (some documents, 1.16.5 among them, mix two LWJGL versions)."""
    for path in sorted((fixtures / "upstream" / "mojang" / "versions").glob("*.json")):
        document = load(path)
        game_id = document["id"]
        if game_id not in matches:
            continue
        core = [lib["name"].split(":")[2] for lib in document["libraries"]
                if lib["name"].startswith("org.lwjgl:lwjgl:")]
        if matches[game_id].startswith("3.") and core:
            require(matches[game_id] in core,
                    f"{game_id}: its own LWJGL core is {core}, the table says {matches[game_id]}")


def render(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fixtures", type=Path, default=DEFAULT_FIXTURES)
    parser.add_argument("--out", type=Path, default=DEFAULT_OUT)
    parser.add_argument("--check", action="store_true", help="compare with the files in --out")
    args = parser.parse_args()

    try:
        matches = build_version_matches(args.fixtures)
        cross_check_game_documents(args.fixtures, matches)
        texts = {
            "lwjgl_version_matches.json": render(matches),
            "library_overrides.json": render(build_overrides(args.fixtures)),
            "library_patches.json": render(build_patches(args.fixtures)),
        }
    except InputError as e:
        print(f"gen_library_tables: {e}", file=sys.stderr)
        return 1

    if args.check:
        stale = [name for name, text in texts.items()
                 if not (args.out / name).is_file()
                 or (args.out / name).read_text(encoding="utf-8") != text]
        for name in stale:
            print(f"gen_library_tables: {args.out / name} is out of date", file=sys.stderr)
        return 1 if stale else 0

    args.out.mkdir(parents=True, exist_ok=True)
    for name, text in texts.items():
        (args.out / name).write_text(text, encoding="utf-8")
        print(f"wrote {args.out / name} ({len(text.encode('utf-8'))} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
