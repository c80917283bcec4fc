#!/usr/bin/env python3
"""Works out, from the real version documents alone, the plans the content synchronisation must
make for the two-version instance of content_sync_test.cpp, and writes them as the goldens
data/plan_<os>_<arch>.json. Nothing here uses the launcher's code: libraries are selected by
their rules, one version per library key (the last version of the chain first), artifacts go to
their maven paths and natives beside them under their classifier.

    python3 tests/instance/content/plan_goldens.py [fixtures folder]
"""

import hashlib
import json
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = Path(sys.argv[1] if len(sys.argv) > 1 else
                os.environ.get("TARVIN_FIXTURES_DIR", HERE.parents[3] / ".." / "shared" / "fixtures"))
UPSTREAM = FIXTURES / "upstream"
SERVER = "{server}"
GAME = "instances/pack/minecraft"

# The records of the test instance that are not real documents.
AUTHLIB = {"name": "moe.yushi:authlibinjector:1.2.8",
           "downloads": {"artifact": {"sha1": "5f2c1c2b3f7c4d9e8a6b0c1d2e3f405162738495",
                                      "size": 349681,
                                      "url": "https://github.com/yushijinhun/authlib-injector/"
                                             "releases/download/v1.2.8/authlib-injector-1.2.8.jar"}}}
EXTRA_FROM_1_12_2 = ["net.java.jinput:jinput-platform:2.0.5", "com.mojang:text2speech:1.10.3"]
OPTIONS = {"path": "options.txt", "sha1": "3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e", "size": 120,
           "url": "https://cdn.example/pack/options.txt"}
SERVERS = {"path": "servers.dat", "sha1": "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c", "size": 64,
           "url": "https://cdn.example/pack/servers.dat"}
FML_OPTIONS = [{"key": ["earlyWindowControl"], "value": False}]

PLATFORMS = {"linux_x86_64": ("linux", "x86_64"), "windows_x86_64": ("windows", "x86_64")}


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def rule_applies(rule, os_name, arch):
    cond = rule.get("os")
    if cond:
        if "arch" in cond and cond["arch"] != arch:
            return False
        name = cond.get("name")
        if name is not None and name not in (os_name, f"{os_name}-{arch}"):
            return False
    return not rule.get("features")  # no feature is switched on


def allowed(library, os_name, arch):
    if "rules" not in library:
        return True
    result = False
    for rule in library["rules"]:
        if rule_applies(rule, os_name, arch):
            if rule["action"] != "allow":
                return False
            result = True
    return result


def key_and_version(name):
    parts = name.split(":")
    if len(parts) < 3:
        return name, ""
    if len(parts) != 4:
        parts.append("")
    return ":".join(parts[:2] + parts[3:]), parts[2]


def maven_path(name):
    group, artifact, version, *rest = name.split(":")
    classifier = f"-{rest[0]}" if rest else ""
    return f"libraries/{group.replace('.', '/')}/{artifact}/{version}/{artifact}-{version}{classifier}.jar"


def task(path, url, size, sha1):
    return {"path": path, "url": url, "size": size, "sha1": sha1 or None}


def library_tasks(library, natives_key):
    tasks = []
    downloads = library.get("downloads", {})
    artifact = downloads.get("artifact")
    if artifact:
        path = maven_path(library["name"])
        if "path" in artifact:  # the documents' own paths agree with the maven names
            assert path == "libraries/" + artifact["path"], (path, artifact["path"])
        tasks.append(task(path, artifact["url"], artifact["size"], artifact["sha1"]))
    classifier = library.get("natives", {}).get(natives_key) if natives_key else None
    download = downloads.get("classifiers", {}).get(classifier) if classifier else None
    if download:
        group, artifact_id, version = library["name"].split(":")[:3]
        file_name = download["url"].rsplit("/", 1)[1]
        tasks.append(task(f"libraries/{group.replace('.', '/')}/{artifact_id}/{version}/"
                          f"{classifier}/{file_name}", download["url"], download["size"],
                          download["sha1"]))
    assert natives_key or not library.get("natives")
    return tasks


def plan(chain, extra, index_bytes, os_name, arch, launch, policy):
    check, assets, configs = [], [], []
    if not (launch and policy == "on_update"):
        client = chain[0]["downloads"]["client"]
        last = chain[-1]["id"]
        check.append(task(f"versions/{last}/{last}.jar", client["url"], client["size"],
                          client["sha1"]))
        seen = {}
        for version in reversed(chain):
            for library in version["libraries"]:
                if not allowed(library, os_name, arch):
                    continue
                key, version_text = key_and_version(library["name"])
                if seen.setdefault(key, version_text) != version_text:
                    continue
                check += library_tasks(library, os_name)
        for library in extra:
            check += library_tasks(library, os_name)
        check += library_tasks(AUTHLIB, None)
        if launch and policy == "always_fast":
            for t in check:
                t["sha1"] = None
        for name, obj in json.loads(index_bytes)["objects"].items():
            h = obj["hash"]
            assets.append(task(f"assets/objects/{h[:2]}/{h}", f"{SERVER}/objects/{h[:2]}/{h}",
                               obj["size"], None))
    # Content rules: the options file is there already; servers.dat applies on updates only.
    configs.append({"target": f"{GAME}/config/fml.toml", "config_type": "toml",
                    "options": FML_OPTIONS})
    if not launch:
        check.append(task(f"{GAME}/servers.dat", SERVERS["url"], SERVERS["size"], SERVERS["sha1"]))
    assets.sort(key=lambda t: t["path"])
    return {"check_tasks": check, "asset_tasks": assets, "config_tasks": configs, "deletes": [],
            "optional_links": [], "notices": []}


def main():
    base = load(UPSTREAM / "mojang/versions/1.20.1.json")
    forge = load(UPSTREAM / "forge/version_manifests/1.20.1-47.4.23.json")
    old = load(UPSTREAM / "mojang/versions/1.12.2.json")
    # The two native libraries of 1.12.2 (text2speech is listed twice there, once without natives).
    extra = [lib for name in EXTRA_FROM_1_12_2 for lib in old["libraries"]
             if lib["name"] == name and "natives" in lib]
    assert len(extra) == 2
    index_bytes = (HERE / "data/asset_index_5.json").read_bytes()
    print("asset index sha1", hashlib.sha1(index_bytes).hexdigest())
    for label, (os_name, arch) in PLATFORMS.items():
        goldens = {
            "install": plan([base, forge], extra, index_bytes, os_name, arch, False, "on_update"),
            "launch_on_update": plan([base, forge], extra, index_bytes, os_name, arch, True,
                                     "on_update"),
            "launch_always_fast": plan([base, forge], extra, index_bytes, os_name, arch, True,
                                       "always_fast"),
        }
        out = HERE / f"data/plan_{label}.json"
        out.write_text(json.dumps(goldens, indent=1) + "\n", encoding="utf-8")
        print(out, len(goldens["install"]["check_tasks"]), "check tasks")


if __name__ == "__main__":
    main()
