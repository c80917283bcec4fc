#include "utils/mod_id/detail/jar_entries.hpp"

namespace tarvin::utils::detail {

ZipNameIndex index_zip_entry_names(std::span<const ZipEntryRecord> entries) {
  ZipNameIndex index;
  index.reserve(entries.size());
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const ZipEntryRecord& entry = entries[position];
    if (zip_name_is_text(entry)) index.insert_or_assign(entry.name, position);
  }
  return index;
}

std::vector<NestedJar> read_nested_jar_entries(const ZipNameIndex& index) {
  std::vector<NestedJar> jars;
  for (const auto& [name, position] : index) {
    if (name.size() >= kNestedJarFolder.size() + kJarExtension.size() &&
        name.starts_with(kNestedJarFolder) && name.ends_with(kJarExtension)) {
      jars.push_back(NestedJar{std::string(name), position});
    }
  }
  return jars;
}

}  // namespace tarvin::utils::detail
