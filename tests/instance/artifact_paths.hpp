#pragma once

// A version document names the file of each library's artifact itself ("downloads", "artifact",
// "path"); the launcher places that file by the library's name. Both must be the same file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance/version/library_path.hpp"
#include "utils/json/json.hpp"

namespace tarvin::instance::test_fixture {

// One line for each library of the raw document whose artifact path (where it gives a non-empty
// one) is not where library_path_in_dir puts the library; `compared` counts the libraries looked
// at.
inline std::vector<std::string> artifact_path_mismatches(const std::string& document,
                                                         std::size_t& compared) {
  const nlohmann::json json = nlohmann::json::parse(document);
  const std::filesystem::path base = "base";
  std::vector<std::string> mismatches;
  compared = 0;
  if (!json.contains("libraries") || !json["libraries"].is_array()) return mismatches;
  for (const nlohmann::json& library : json["libraries"]) {
    const nlohmann::json* path = nullptr;
    if (library.contains("downloads") && library["downloads"].is_object() &&
        library["downloads"].contains("artifact") && library["downloads"]["artifact"].is_object() &&
        library["downloads"]["artifact"].contains("path")) {
      path = &library["downloads"]["artifact"]["path"];
    }
    if (path == nullptr || !path->is_string() || path->get<std::string>().empty()) continue;
    ++compared;
    const std::string name = library.at("name");
    auto placed = library_path_in_dir(name, base);
    if (!placed) {
      mismatches.push_back(name + ": " + placed.error().message());
      continue;
    }
    const std::string relative = placed->lexically_relative(base / "libraries").generic_string();
    if (relative != path->get<std::string>()) {
      mismatches.push_back(name + ": " + relative + " instead of " + path->get<std::string>());
    }
  }
  return mismatches;
}

}  // namespace tarvin::instance::test_fixture
