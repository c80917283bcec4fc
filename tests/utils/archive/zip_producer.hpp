#pragma once

// Archives for tests, written by an independent producer (Python's zipfile, through
// tests/utils/data/make_zips.py) from a description:
//
//   nlohmann::json spec = {{{"file", "a.zip"}, {"entries", {{{"name", "x/y.txt"}, {"data",
//   "y"}}}}}}; make_zips(spec, dir.path());   // dir/a.zip
//
// And the tree a folder holds, for comparing what an extraction wrote.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvin::test {

inline void make_zips(const nlohmann::json& spec, const std::filesystem::path& out_dir) {
  std::filesystem::create_directories(out_dir);
  const std::filesystem::path spec_file = out_dir / "zips.json";
  std::ofstream(spec_file) << spec.dump();
  const std::string command =
      fmt::format("python3 -W ignore::UserWarning '{}/tests/utils/data/make_zips.py' '{}' '{}'",
                  TARVIN_SOURCE_DIR, spec_file.string(), out_dir.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(spec_file);
}

// Every entry below `root` by its "/"-joined relative path: "<dir>" for a folder, "<link>" for a
// link, otherwise the file's content. Links are not followed.
inline std::map<std::string, std::string> folder_tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code code;
  if (!std::filesystem::exists(std::filesystem::symlink_status(root, code))) return tree;
  for (auto it = std::filesystem::recursive_directory_iterator(root, code);
       it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    if (code) break;
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink()) {
      tree[rel] = "<link>";
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

}  // namespace tarvin::test
