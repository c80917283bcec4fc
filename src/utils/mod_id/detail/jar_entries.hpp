#pragma once

// The entries of an open jar that the mod id search looks up: every entry whose name is text,
// by exact name, and the nested jars among them.

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/archive/memory_zip.hpp"

namespace tarvin::utils::detail {

inline constexpr std::string_view kNestedJarFolder = "META-INF/jarjar/";
inline constexpr std::string_view kJarExtension = ".jar";

// Name to position for every entry whose name is text (zip_name_is_text). A name given twice
// maps to its later entry. The keys point into the archive. The nodes live in one block, so
// that thousands of small allocations per jar do not scatter the heap of a busy thread.
class ZipNameIndex {
 public:
  explicit ZipNameIndex(std::span<const ZipEntryRecord> entries);
  ZipNameIndex(const ZipNameIndex&) = delete;
  ZipNameIndex& operator=(const ZipNameIndex&) = delete;

  std::optional<std::size_t> find(std::string_view name) const;
  auto begin() const { return positions_.begin(); }
  auto end() const { return positions_.end(); }

 private:
  std::pmr::monotonic_buffer_resource memory_;
  std::pmr::unordered_map<std::string_view, std::size_t> positions_;
};

struct NestedJar {
  std::string name;
  std::size_t position = 0;
  bool operator==(const NestedJar&) const = default;
};

// Every indexed entry whose name starts with "META-INF/jarjar/" and ends with ".jar", exactly
// (sub-folders count), in no particular order.
std::vector<NestedJar> read_nested_jar_entries(const ZipNameIndex& index);

}  // namespace tarvin::utils::detail
