#!/usr/bin/env python3
"""Works out, from the real version documents alone, the Windows-profile command line of the two
launches in command_line_test.cpp and writes them as data/argv_<name>.txt: the JVM arguments, the
main class and the game arguments, one per line. Nothing here uses the launcher's code.

    python3 tests/backend/launch/argv_goldens.py [fixtures folder]
"""

import json
import os
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
FIXTURES = Path(sys.argv[1] if len(sys.argv) > 1 else
                os.environ.get("TARVIN_FIXTURES_DIR", HERE.parents[3] / ".." / "shared" / "fixtures"))
UPSTREAM = FIXTURES / "upstream"
DATA = "<data>"
GAME = DATA + "/instances/pack/minecraft"
OS, ARCH = "windows", "x86_64"
AGENT = "moe.yushi:authlibinjector:1.2.8"

G1 = ["-XX:+UnlockExperimentalVMOptions", "-XX:+UseG1GC", "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20", "-XX:MaxGCPauseMillis=50", "-XX:G1HeapRegionSize=32M",
      "-XX:+DisableExplicitGC", "-XX:+AlwaysPreTouch", "-XX:+ParallelRefProcEnabled"]
WINDOWS = [{"action": "allow", "os": {"name": "windows"}}]
LEGACY_JVM = [
    {"rules": WINDOWS, "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
    {"rules": WINDOWS, "value": ["-Dos.name=Windows 10", "-Dos.version=10.0"]},
    "-Djava.library.path=${natives_directory}",
    "-Dminecraft.launcher.brand=${launcher_name}",
    "-Dminecraft.launcher.version=${launcher_version}",
    "-cp",
    "${classpath}",
]


def load(relative):
    with open(UPSTREAM / relative, encoding="utf-8") as f:
        return json.load(f)


def rule_matches(rule):
    os_rule = rule.get("os") or {}
    if "name" in os_rule and os_rule["name"] not in (OS, OS + "-" + ARCH):
        return False
    if "arch" in os_rule and os_rule["arch"] != ARCH:
        return False
    for feature, wanted in (rule.get("features") or {}).items():
        if (feature == "has_custom_resolution") != wanted:
            return False
    return True


def allowed(rules):
    allow = False
    for rule in rules:
        if rule_matches(rule):
            if rule["action"] != "allow":
                return False
            allow = True
    return allow


def maven_path(name):
    parts = name.split(":")
    group, artifact, version = parts[0], parts[1], parts[2]
    ext = "jar"
    if "@" in version:
        version, ext = version.split("@", 1)
    file = artifact + "-" + version + ("-" + parts[3] if len(parts) > 3 else "") + "." + ext
    return "/".join(group.split(".") + [artifact, version, file])


def classpath(chain):
    seen = {}
    paths = []
    for version in reversed(chain):
        for library in version.get("libraries", []):
            if "rules" in library and not allowed(library["rules"]):
                continue
            parts = library["name"].split(":")
            key = ":".join(parts[:2]) + ":" + (parts[3] if len(parts) > 3 else "")
            if key in seen and seen[key] != parts[2]:
                continue
            seen[key] = parts[2]
            if "downloads" in library and "artifact" not in library["downloads"]:
                continue
            paths.append(DATA + "/libraries/" + maven_path(library["name"]))
    last = chain[-1]["id"]
    paths.append(DATA + "/versions/" + last + "/" + last + ".jar")
    unique = []
    for path in paths:
        if path not in unique:
            unique.append(path)
    return ";".join(unique).replace("/", "\\")


def templates(chain):
    game, jvm = None, None
    for i, version in enumerate(chain):
        if "arguments" in version:
            own_game, own_jvm = version["arguments"]["game"], version["arguments"]["jvm"]
            if i == 0:
                game, jvm = list(own_game), list(own_jvm)
            else:
                game += own_game
                jvm += own_jvm
        elif "minecraftArguments" in version:
            game, jvm = version["minecraftArguments"].split(), list(LEGACY_JVM)
    return game, jvm


def texts(entries, values):
    out = []
    for entry in entries:
        if isinstance(entry, str):
            chosen = [entry]
        elif allowed(entry["rules"]):
            chosen = entry["value"] if isinstance(entry["value"], list) else [entry["value"]]
        else:
            chosen = []
        for text in chosen:
            out.append(re.sub(r"\$\{([^}]*)\}",
                              lambda m: values.get(m.group(1), m.group(0)), text))
    return out


def argv(chain, player, uuid, token, online, agent_url, xmx, jvm_opts):
    first, last = chain[0], chain[-1]
    values = {
        "natives_directory": DATA + "/natives/" + first["id"],
        "launcher_name": "Tarvin Launcher",
        "launcher_version": "v0.2.0",
        "classpath": classpath(chain),
        "classpath_separator": ";",
        "library_directory": DATA + "/libraries",
        "auth_player_name": player,
        "version_name": last["id"],
        "game_directory": GAME,
        "assets_root": DATA + "/assets",
        "assets_index_name": first["assetIndex"]["id"],
        "auth_uuid": uuid.replace("-", ""),
        "auth_access_token": token,
        "clientid": "",
        "auth_xuid": "",
        "user_type": "mojang" if online else "offline",
        "version_type": "release",
        "resolution_width": "925",
        "resolution_height": "530",
        "user_properties": "{}",
    }
    game, jvm = templates(chain)
    args = []
    if online and agent_url:
        args.append("-javaagent:" + DATA + "/libraries/" + maven_path(AGENT) + "=" + agent_url)
    args += G1  # Java 17 and 8 with less than 8 GiB: the G1 set
    args += ["-Xms512M", "-Xmx%dM" % xmx, "-Duser.language=en", "-Dfile.encoding=UTF-8"]
    args += jvm_opts.split()
    args += texts(jvm, values)
    args.append(last["mainClass"])
    args += texts(game, values)
    return args


def write(name, args):
    with open(HERE / "data" / ("argv_" + name + ".txt"), "w", encoding="utf-8", newline="\n") as f:
        for arg in args:
            assert "\n" not in arg
            f.write(arg + "\n")


def main():
    forge_chain = [load("mojang/versions/1.20.1.json"),
                   load("forge/version_manifests/1.20.1-47.4.23.json")]
    write("1.20.1-forge", argv(forge_chain, "Steve", "0123abcd-4567-89ef-0123-456789abcdef",
                               "token-forge", True, "http://auth.example/api", 2048,
                               " -Dtarvin.a=1\t-Dtarvin.b=${auth_access_token} "))
    legacy_chain = [load("mojang/versions/1.12.2.json")]
    write("1.12.2", argv(legacy_chain, "Alex", "fedcba98-7654-3210-fedc-ba9876543210",
                         "token-legacy", False, None, 4096, ""))


if __name__ == "__main__":
    main()
