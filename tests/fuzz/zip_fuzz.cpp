// Feeds arbitrary bytes to the entry-name rules and, as an archive held in memory, to the zip
// extraction, and checks what must hold for any input:
// - a name the rules accept is made of plain components only (none empty, ".", ".." or holding
//   a separator), so no join of it can leave its base;
// - an extraction returns (success or an error with a message) and writes nothing outside its
//   target: the folder around the target holds exactly what it held before, and no link is made.
//
// The first byte chooses whether "META-INF" is skipped; the rest is the archive.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "utils/archive/detail/zip_extract.hpp"
#include "utils/archive/zip.hpp"

namespace fuzz {
namespace fs = std::filesystem;
using namespace tarvin::utils;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n  detail: %s\n", what, detail.c_str());
  std::abort();
}

void check_sanitized(std::string_view name) {
  std::optional<RelativePath> rel = sanitize_entry_path(name);
  if (!rel) return;
  if (rel->empty()) fail("accepted name gave an empty path", std::string(name));
  const std::string& text = rel->text();
  if (text.front() == '/' || text.back() == '/') fail("path starts or ends with a separator", text);
  for (std::string_view component : rel->components()) {
    if (component.empty() || component == "." || component == ".." ||
        component.find_first_of("/\\") != std::string_view::npos) {
      fail("path holds a component that is not plain", text);
    }
  }
  if (text.find("//") != std::string::npos) fail("path holds an empty component", text);
}

const fs::path& sandbox() {
  // Never destroyed, so the clean-up at exit can still use it.
  static const fs::path& path = *[] {
    auto* made =
        new fs::path(fs::temp_directory_path() / ("tarvin-zip-fuzz-" + std::to_string(::getpid())));
    fs::remove_all(*made);
    fs::create_directories(*made / "box");
    std::FILE* bait = std::fopen((*made / "box" / "bait").c_str(), "w");
    if (bait != nullptr) std::fclose(bait);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(sandbox(), ignored);
    });
    return made;
  }();
  return path;
}

// Everything below the sandbox must be the box, the bait, the target and what lies below it.
void check_nothing_outside(const fs::path& target) {
  std::error_code code;
  std::size_t seen = 0;
  for (auto it = fs::recursive_directory_iterator(sandbox(), code);
       it != fs::recursive_directory_iterator(); it.increment(code)) {
    if (code) fail("cannot walk the sandbox", code.message());
    const fs::path& path = it->path();
    if (it->is_symlink()) fail("a link was made", path.string());
    if (path == sandbox() / "box" || path == sandbox() / "box" / "bait" || path == target) {
      ++seen;
      continue;
    }
    if (!path_is_under(target, path)) fail("written outside the target", path.string());
  }
  if (seen < 2) fail("the bait or its folder is gone", sandbox().string());
}

void extract(std::span<const std::byte> archive, bool skip_meta_inf) {
  const fs::path target = sandbox() / "box" / "target";
  auto result = detail::extract_zip_bytes(archive, target, skip_meta_inf);
  if (!result && result.error().message().empty())
    fail("error without a message", result.error().debug());
  check_nothing_outside(target);
  std::error_code ignored;
  fs::remove_all(target, ignored);
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::check_sanitized(text);
  if (size == 0) return 0;
  const auto bytes = std::as_bytes(std::span(data, size));
  fuzz::extract(bytes.subspan(1), (data[0] & 1) != 0);
  return 0;
}
