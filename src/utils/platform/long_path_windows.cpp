#include "utils/files/long_path.hpp"

#include <memory>
#include <string>

#include <windows.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils {
namespace {

// The system's largest path length, so one call always suffices.
constexpr DWORD kBufferUnits = 32768;

}  // namespace

std::expected<std::filesystem::path, IoError> to_long_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  // Unpaired surrogates become U+FFFD on the way in, as they do on the way out.
  std::u16string input = platform::utf8_to_utf16(platform::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size())));
  auto buffer = std::make_unique<wchar_t[]>(kBufferUnits);  // zero-filled
  DWORD written =
      GetLongPathNameW(reinterpret_cast<const wchar_t*>(input.c_str()), buffer.get(), kBufferUnits);
  if (written == 0) return std::unexpected(IoError::from_os(static_cast<int>(GetLastError())));
  // A longer answer is the size the system would need; the buffer holds nothing usable then.
  if (written >= kBufferUnits) {
    return std::unexpected(IoError::from_os(static_cast<int>(ERROR_INSUFFICIENT_BUFFER)));
  }
  std::string text = platform::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(buffer.get()), written));
  std::u16string units = platform::utf8_to_utf16(text);
  return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

}  // namespace tarvin::utils
