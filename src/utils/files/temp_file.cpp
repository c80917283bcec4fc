#include "utils/files/temp_file.hpp"

#include <array>
#include <system_error>

#include "utils/text/text.hpp"

namespace tarvin::utils {

TempFileGuard& TempFileGuard::operator=(TempFileGuard&& other) noexcept {
  if (this != &other) {
    end();
    path_ = std::exchange(other.path_, std::nullopt);
  }
  return *this;
}

void TempFileGuard::end() noexcept {
  std::optional<std::filesystem::path> path = std::exchange(path_, std::nullopt);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

std::string folder_name_key(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return ascii_lower(name);
}

bool is_windows_device_name(std::string_view name) noexcept {
  // What comes before the first dot names the device; spaces before the dot do not count.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"con", "prn",    "aux",
                                                               "nul", "conin$", "conout$"};
  for (std::string_view device : kDevices) {
    if (ascii_iequals(stem, device)) return true;
  }
  if (stem.size() < 4 || !(ascii_istarts_with(stem, "com") || ascii_istarts_with(stem, "lpt"))) {
    return false;
  }
  // A digit, or the superscripts one to three that Windows counts as digits here.
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace tarvin::utils
