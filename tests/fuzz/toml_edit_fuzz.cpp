// Feeds arbitrary bytes to the formatting-keeping TOML editor and checks what must hold for any
// input:
// - a text that toml++ accepts is read by the editor too (unless it nests beyond the limit);
// - a document prints back byte for byte;
// - setting an existing key (chosen from the input) to a new value succeeds, the result reads
//   back, and toml++ finds the new value there;
// - every refusal yields a message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "backend/install/toml_edit.hpp"
#include "backend/install/toml_patch.hpp"

namespace fuzz {

namespace backend = tarvin::backend;
namespace instance = tarvin::instance;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  detail: %s\n", what, static_cast<int>(input.size()),
               input.data(), detail.c_str());
  std::abort();
}

using Path = std::vector<instance::EitherUntagged>;

// Keys reachable through tables from the root (arrays of tables are not walked into).
void collect(const toml::table& table, const Path& prefix, std::vector<Path>& paths) {
  for (const auto& [key, node] : table) {
    Path path = prefix;
    path.emplace_back(std::string(key.str()));
    paths.push_back(path);
    if (paths.size() > 4096) return;
    if (const auto* child = node.as_table()) collect(*child, path, paths);
  }
}

toml::node_view<const toml::node> node_at(const toml::table& table, const Path& path) {
  toml::node_view<const toml::node> view(table);
  for (const auto& segment : path) view = view[std::get<std::string>(segment)];
  return view;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto document = tarvin::backend::TomlDocument::parse(input);
  if (!document) {
    const std::string message = document.error().message();
    if (message.empty()) fuzz::fail("refusal without a message", input, "");
    if (message.find("nest deeper than") != std::string::npos) return 0;
    bool accepted = false;
    try {
      (void)toml::parse(input);
      accepted = true;
    } catch (const toml::parse_error&) {
    }
    if (accepted) fuzz::fail("toml++ accepts what the editor refuses", input, message);
    return 0;
  }
  if (document->print() != input) fuzz::fail("print differs", input, document->print());

  const toml::table original = toml::parse(input);
  std::vector<fuzz::Path> paths;
  fuzz::collect(original, {}, paths);
  if (paths.empty()) return 0;
  std::size_t hash = 0;
  for (const char c : input) hash = hash * 31 + static_cast<unsigned char>(c);
  const fuzz::Path& path = paths[hash % paths.size()];
  const std::vector<tarvin::instance::ConfigOption> options = {{path, 424242}};
  auto patched = tarvin::backend::patch_toml_text(input, options);
  if (!patched) fuzz::fail("patching an existing key failed", input, patched.error().message());
  toml::table result;
  try {
    result = toml::parse(*patched);
  } catch (const toml::parse_error& error) {
    fuzz::fail("the patched text does not parse", input,
               *patched + "\n  " + std::string(error.description()));
  }
  if (fuzz::node_at(result, path).value<std::int64_t>() != 424242) {
    fuzz::fail("the new value is not at its path", input, *patched);
  }
  return 0;
}
