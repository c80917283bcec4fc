#pragma once

// Reading the Windows registry, behind an interface so that the readers above it run (and are
// tested) everywhere. Only HKEY_LOCAL_MACHINE is read, in the view of the running program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvin::utils::platform {

// Value types as the registry numbers them.
inline constexpr std::uint32_t kRegistryString = 1;        // REG_SZ
inline constexpr std::uint32_t kRegistryExpandString = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t kRegistryDword = 4;         // REG_DWORD
inline constexpr std::uint32_t kRegistryMultiString = 7;   // REG_MULTI_SZ

// A value as stored: its type and its bytes (UTF-16 little-endian for the text types).
struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::byte> data{};
};

// An open key; closed when the object goes.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The names of the direct subkeys in the registry's order; a name that could not be read is
  // nothing.
  virtual std::vector<std::optional<std::u16string>> subkey_names() const = 0;
  // The value of that name, whatever its length; nothing when it cannot be read.
  virtual std::optional<RegistryValue> value(std::u16string_view name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // A key below HKEY_LOCAL_MACHINE opened for reading ("SOFTWARE\\JavaSoft\\JDK"), or nullptr.
  virtual std::unique_ptr<RegistryKey> open_local_machine(std::u16string_view path) const = 0;
};

// The registry of this system; where there is none, one without keys.
const Registry& system_registry();

// A value of a text type as UTF-8: unpaired surrogates become U+FFFD, trailing NUL characters are
// removed, an expandable string stays as stored and the strings of a multi-string are joined with
// line feeds. Nothing for any other type.
std::optional<std::string> registry_value_text(const RegistryValue& value);

// Whether the units are well-formed UTF-16 (no unpaired surrogate).
bool is_valid_utf16(std::u16string_view units) noexcept;

}  // namespace tarvin::utils::platform
