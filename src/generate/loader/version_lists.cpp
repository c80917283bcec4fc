/*
 * Takes just the loader version text from each metadata entry, copied so that the result does not
 * depend on the input.
 */
#include "generate/loader/version_lists.hpp"

namespace tarvin::generate {

std::vector<std::string> copy_version_text(const std::vector<FabricVersionMeta>& versions) {
  std::vector<std::string> texts;
  texts.reserve(versions.size());
  for (const FabricVersionMeta& meta : versions) texts.push_back(meta.loader.version);
  return texts;
}

}  // namespace tarvin::generate
