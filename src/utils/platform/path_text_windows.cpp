/*
 * Turns native Windows paths into UTF-8 by viewing their wchar_t units as UTF-16 in place; the
 * three lossy functions share one conversion, while path_utf8 uses the strict one and gives
 * nothing when a surrogate is unpaired.
 */
#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {

std::string display_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return display_path(path); }

std::string path_argument_text(const std::filesystem::path& path) { return display_path(path); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

}  // namespace tarvin::utils::platform
