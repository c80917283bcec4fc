#pragma once

// Archives made at test time by an independent producer (python3's tarfile and zipfile), which
// writes entry names, link targets and modes exactly as given, hostile ones included:
//
//   make_archive(dir.path() / "a.tar.gz", "tar.gz", {
//       {.name = "jre/bin/java", .data_file = TARVIN_FAKE_JAVA, .mode = 0755},
//       {.name = "../escape", .data = "x"},
//       {.name = "jre/out", .kind = ArchiveEntry::Kind::Symlink, .target = "../../outside"}});
//
// fake_runtime_entries() is the content of a runtime archive whose bin/java is the fake_java
// helper, set to report the given version.

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/command_search.hpp"
#include "utils/process/process.hpp"

namespace tarvin::test {

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Kind kind = Kind::File;
  std::string data{};
  std::optional<std::filesystem::path> data_file{};
  unsigned mode = 0644;
  std::string target{};  // links only
  // Zip only: Unix attributes (type and mode) are written unless this is off.
  bool unix_attributes = true;
};

inline constexpr std::string_view kArchiveScript = R"py(
import io, json, stat, sys, tarfile, zipfile
spec = json.load(open(sys.argv[1], encoding="utf-8"))
out = sys.argv[2]
def data_of(e):
    if e.get("data_file"):
        return open(e["data_file"], "rb").read()
    return e["data"].encode("utf-8")
if spec["format"] == "tar.gz":
    types = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE,
             "chr": tarfile.CHRTYPE, "dir": tarfile.DIRTYPE}
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
        for e in spec["entries"]:
            info = tarfile.TarInfo(e["name"])
            info.mode = e["mode"]
            kind = e["kind"]
            if kind == "file":
                data = data_of(e)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
                continue
            info.type = types[kind]
            info.linkname = e["target"]
            if kind == "chr":
                info.devmajor, info.devminor = 1, 3
            t.addfile(info)
else:
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in spec["entries"]:
            kind = e["kind"]
            info = zipfile.ZipInfo(e["name"])
            info.create_system = 3 if e["unix"] else 0
            kinds = {"file": stat.S_IFREG, "dir": stat.S_IFDIR, "symlink": stat.S_IFLNK}
            if e["unix"]:
                info.external_attr = (kinds[kind] | e["mode"]) << 16
            if kind == "dir":
                info.external_attr |= 0x10
            payload = e["target"].encode("utf-8") if kind == "symlink" else (b"" if kind == "dir" else data_of(e))
            z.writestr(info, payload)
)py";

inline std::string_view archive_kind_word(ArchiveEntry::Kind kind) {
  switch (kind) {
    case ArchiveEntry::Kind::File: return "file";
    case ArchiveEntry::Kind::Dir: return "dir";
    case ArchiveEntry::Kind::Symlink: return "symlink";
    case ArchiveEntry::Kind::Hardlink: return "hardlink";
    case ArchiveEntry::Kind::Fifo: return "fifo";
    case ArchiveEntry::Kind::CharDevice: return "chr";
  }
  return "file";
}

// Writes the archive at `path` ("tar.gz" or "zip"); fails the test when python3 does.
inline void make_archive(const std::filesystem::path& path, std::string_view format,
                         const std::vector<ArchiveEntry>& entries) {
  utils::json::FreeValue spec;
  spec["format"] = std::string(format);
  spec["entries"] = utils::json::FreeValue::array();
  for (const auto& entry : entries) {
    utils::json::FreeValue item;
    item["name"] = entry.name;
    item["kind"] = std::string(archive_kind_word(entry.kind));
    item["data"] = entry.data;
    item["data_file"] = entry.data_file ? entry.data_file->string() : std::string();
    item["mode"] = entry.mode;
    item["target"] = entry.target;
    item["unix"] = entry.unix_attributes;
    spec["entries"].push_back(std::move(item));
  }
  const std::filesystem::path spec_path = path.string() + ".spec.json";
  write_file(spec_path, spec.dump());
  auto python =
      utils::platform::find_command("python3", utils::platform::path_variable().value_or(""));
  ASSERT_TRUE(python) << "python3 is not on the PATH";
  auto finished = utils::process::run(utils::process::Command{
      .program = *python,
      .args = {"-c", std::string(kArchiveScript), spec_path.string(), path.string()},
      .stderr_to = utils::process::output::Capture{}});
  std::filesystem::remove(spec_path);
  ASSERT_TRUE(finished) << finished.error().message();
  ASSERT_TRUE(finished->status.success()) << finished->stderr_text;
}

inline std::string fake_java_stderr(std::string_view version) {
  return "openjdk version \"" + std::string(version) +
         "\" 2026-08-04 LTS\nOpenJDK Runtime Environment\n";
}

// A runtime below `top`: bin/java is the fake_java helper reporting `version`, with a library
// and a relative link inside.
inline std::vector<ArchiveEntry> fake_runtime_entries(std::string_view top,
                                                      std::string_view version) {
  const std::string root(top);
  return {
      {.name = root + "/", .kind = ArchiveEntry::Kind::Dir, .mode = 0755},
      {.name = root + "/bin/java",
       .data_file = std::filesystem::path(TARVIN_FAKE_JAVA),
       .mode = 0755},
      {.name = root + "/bin/java.stderr", .data = fake_java_stderr(version)},
      {.name = root + "/lib/modules", .data = "modules of the runtime"},
      {.name = root + "/legal/modules",
       .kind = ArchiveEntry::Kind::Symlink,
       .target = "../lib/modules"},
  };
}

// Every path below `root` (links not followed) with a mark of what it is, and the content of
// regular files, leaving out the subtrees in `excluded`.
inline std::map<std::string, std::string> tree_snapshot(
    const std::filesystem::path& root, const std::set<std::filesystem::path>& excluded = {}) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> snapshot;
  std::error_code code;
  if (!fs::exists(fs::symlink_status(root, code))) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, code);
       !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    if (excluded.contains(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      snapshot[relative] = "link -> " + fs::read_symlink(it->path(), code).string();
    } else if (fs::is_directory(status)) {
      snapshot[relative] = "dir";
    } else {
      snapshot[relative] = "file " + read_file(it->path());
    }
  }
  return snapshot;
}

// The links below `root` whose targets resolve outside it.
inline std::vector<std::string> links_leaving(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> leaving;
  std::error_code code;
  const fs::path base = fs::weakly_canonical(root, code);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, code);
       !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    if (!it->is_symlink()) continue;
    std::error_code resolve_error;
    const fs::path resolved = fs::weakly_canonical(it->path(), resolve_error);
    const auto [end, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (!resolve_error && end != base.end()) leaving.push_back(it->path().string());
  }
  return leaving;
}

}  // namespace tarvin::test
