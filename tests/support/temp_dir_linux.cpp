/*
 * Deletes a tree with remove_all, which removes symbolic links without following them.
 */
#include "support/temp_dir.hpp"

#include <filesystem>
#include <system_error>

namespace tarvin::test {

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace tarvin::test
