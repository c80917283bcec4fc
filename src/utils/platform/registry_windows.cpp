/*
 * Implements the registry interface with the Win32 calls. A successful open hands its HKEY to a
 * WindowsKey, which closes it on destruction; subkey names and values are then read through that
 * object. Names are copied into owned strings first, because the calls need a terminating NUL that
 * a string_view does not promise.
 */
#include "utils/platform/registry.hpp"

#include <cstring>

#include <windows.h>

namespace tarvin::utils::platform {
namespace {

// Key names are at most 255 characters.
constexpr DWORD kMaxKeyNameUnits = 256;

// wchar_t is 16 bits wide on Windows, as char16_t is. The pointer lives only as long as `text`.
const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

class WindowsKey final : public RegistryKey {
 public:
  explicit WindowsKey(HKEY key) : key_(key) {}
  ~WindowsKey() override { RegCloseKey(key_); }
  WindowsKey(const WindowsKey&) = delete;
  WindowsKey& operator=(const WindowsKey&) = delete;

  std::vector<std::optional<std::u16string>> subkey_names() const override {
    std::vector<std::optional<std::u16string>> names;
    wchar_t buffer[kMaxKeyNameUnits + 1];
    for (DWORD index = 0;; ++index) {
      // Set anew each round: the call reads it as the buffer's room, NUL included, and overwrites
      // it with the name's length without the NUL.
      DWORD length = kMaxKeyNameUnits + 1;
      LSTATUS result =
          RegEnumKeyExW(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_NO_MORE_ITEMS) break;
      if (result != ERROR_SUCCESS) {
        names.emplace_back(std::nullopt);
        continue;
      }
      names.emplace_back(std::u16string(reinterpret_cast<const char16_t*>(buffer), length));
    }
    return names;
  }

  std::optional<RegistryValue> value(std::u16string_view name) const override {
    std::u16string value_name(name);
    DWORD type = 0;
    DWORD size = 0;
    // Without a data buffer the call only reports the size needed.
    if (RegQueryValueExW(key_, wide(value_name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // The value may grow between the two calls; ask again until it fits.
    while (true) {
      std::vector<BYTE> data(size);
      DWORD got = size;
      LSTATUS result = RegQueryValueExW(key_, wide(value_name), nullptr, &type, data.data(), &got);
      if (result == ERROR_MORE_DATA) {
        // Takes the reported size if it is larger, else doubles; the added 2 lets even a size of 0
        // grow, and 10 becomes 22.
        size = got > size ? got : size * 2 + 2;
        continue;
      }
      if (result != ERROR_SUCCESS) return std::nullopt;
      // Sized by what the last call delivered, since the value may also have shrunk.
      RegistryValue value{.type = type, .data = std::vector<std::byte>(got)};
      if (got > 0) std::memcpy(value.data.data(), data.data(), got);
      return value;
    }
  }

 private:
  HKEY key_;
};

class WindowsRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_local_machine(std::u16string_view path) const override {
    std::u16string key_path(path);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key_path), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return nullptr;
    }
    return std::make_unique<WindowsKey>(key);
  }
};

}  // namespace

const Registry& system_registry() {
  static const WindowsRegistry registry;
  return registry;
}

}  // namespace tarvin::utils::platform
