/*
 * Indexes a zip's entries by name and picks the nested jars out of that index; the positions count
 * into the span given to the constructor.
 */
#include "utils/mod_id/detail/jar_entries.hpp"

namespace tarvin::utils::detail {

namespace {
// A node of the map: its links, the key, the position and the cached hash.
constexpr std::size_t kNodeBytes = 64;
}  // namespace

ZipNameIndex::ZipNameIndex(std::span<const ZipEntryRecord> entries)
    : memory_(entries.size() * kNodeBytes + 1024), positions_(&memory_) {
  // Sizes the bucket array once: a rehash would leave the old array occupying the monotonic block,
  // which releases nothing until it is destroyed.
  positions_.reserve(entries.size());
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const ZipEntryRecord& entry = entries[position];
    if (zip_name_is_text(entry)) positions_.insert_or_assign(entry.name, position);
  }
}

std::optional<std::size_t> ZipNameIndex::find(std::string_view name) const {
  auto found = positions_.find(name);
  if (found == positions_.end()) return std::nullopt;
  return found->second;
}

std::vector<NestedJar> read_nested_jar_entries(const ZipNameIndex& index) {
  std::vector<NestedJar> jars;
  for (const auto& [name, position] : index) {
    // The shortest name accepted is "META-INF/jarjar/.jar", 16 + 4 = 20 characters.
    if (name.size() >= kNestedJarFolder.size() + kJarExtension.size() &&
        name.starts_with(kNestedJarFolder) && name.ends_with(kJarExtension)) {
      jars.push_back(NestedJar{std::string(name), position});
    }
  }
  return jars;
}

}  // namespace tarvin::utils::detail
