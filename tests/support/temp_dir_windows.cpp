#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <system_error>

namespace tarvin::test {

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  // The extended form (\\?\C:\...) reaches names past MAX_PATH; it takes backslashes only.
  std::wstring text = std::filesystem::absolute(path, ignored).make_preferred().wstring();
  if (!text.starts_with(LR"(\\)")) text = LR"(\\?\)" + text;
  std::filesystem::remove_all(std::filesystem::path(text), ignored);
}

}  // namespace tarvin::test
