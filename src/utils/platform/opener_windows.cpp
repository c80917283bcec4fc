#include "utils/platform/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::platform {
namespace {

class ShellOpener final : public LinkOpener {
 public:
  std::expected<void, IoError> open_link(std::string_view url) override {
    auto link = openable_link(url);
    if (!link) return std::unexpected(link.error());
    std::u16string wide = utf8_to_utf16(*link);
    // The link is the file to open, never a command line: no shell parses it.
    HINSTANCE result = ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(wide.c_str()),
                                     nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
      return std::unexpected(IoError::from_os(static_cast<int>(GetLastError())));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<LinkOpener> system_link_opener() {
  static const auto opener = std::make_shared<ShellOpener>();
  return opener;
}

}  // namespace tarvin::utils::platform
