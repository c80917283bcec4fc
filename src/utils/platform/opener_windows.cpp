/*
 * Opens links and paths through ShellExecuteW. Links are checked by openable_link and widened to
 * UTF-16, relative paths are made absolute, and both end in the same call. One shared object
 * serves both interfaces.
 */
#include "utils/platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {
namespace {

// The target is the file to open, never a command line: no shell parses it.
std::expected<void, IoError> shell_open(const wchar_t* target) {
  HINSTANCE result = ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32; the HINSTANCE is only a number to
  // compare.
  if (reinterpret_cast<INT_PTR>(result) <= 32) {
    return std::unexpected(IoError::from_os(static_cast<int>(GetLastError())));
  }
  return {};
}

class ShellOpener final : public LinkOpener, public PathOpener {
 public:
  std::expected<void, IoError> open_link(std::string_view url) override {
    auto link = openable_link(url);
    if (!link) return std::unexpected(link.error());
    std::u16string wide = utf8_to_utf16(*link);
    // The cast holds because wchar_t is 16 bits wide on Windows.
    return shell_open(reinterpret_cast<LPCWSTR>(wide.c_str()));
  }

  std::expected<void, IoError> open_path(const std::filesystem::path& path) override {
    std::error_code failed;
    std::filesystem::path target =
        path.is_relative() && !path.empty() ? std::filesystem::absolute(path, failed) : path;
    if (failed) return std::unexpected(IoError::from_error_code(failed));
    return shell_open(target.c_str());
  }
};

std::shared_ptr<ShellOpener> shell_opener() {
  // Built on the first call; both accessors share ownership of this one object.
  static const auto opener = std::make_shared<ShellOpener>();
  return opener;
}

}  // namespace

std::shared_ptr<LinkOpener> system_link_opener() { return shell_opener(); }

std::shared_ptr<PathOpener> system_path_opener() { return shell_opener(); }

}  // namespace tarvin::utils::platform
