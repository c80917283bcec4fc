#include "utils/files/temp_file.hpp"

#include <system_error>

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

}  // namespace tarvin::utils
