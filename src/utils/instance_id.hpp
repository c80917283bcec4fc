#pragma once

// Instance ids come from catalogs and name folders under the data directory, so they must be
// safe folder names everywhere: short, lower-case ASCII, starting with a letter.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tarvin::utils {

inline constexpr std::size_t kMaxInstanceIdLength = 64;

struct InstanceIdError
    : VariantError<ErrorText<"Empty", "instance id is empty">,
                   // The limit is always kMaxInstanceIdLength.
                   ErrorText<"TooLong", "instance id is too long (max 64 characters)">,
                   ErrorText<"InvalidCharacters",
                             "instance id must start with a lowercase letter and contain only "
                             "lowercase letters, digits, hyphens, and underscores">> {
  TARVIN_ERROR_CASES(Empty, TooLong, InvalidCharacters);
};

// Checks the id with the white space around it removed (every Unicode white-space character
// counts) and returns that trimmed id, which is what callers name the folder after: at most 64
// bytes matching ^[a-z][a-z0-9_-]*$. The rules are tried in the order of the error's variants.
std::expected<std::string, InstanceIdError> validate_instance_id(std::string_view id);

namespace json {
template <class T>
struct For;
class In;
class Writer;
class Error;
}  // namespace json

struct InstanceHandle;

// Stored files hold a handle as a plain JSON string.
struct InstanceHandleCodec {
  std::expected<InstanceHandle, json::Error> read(const json::In& in) const;
  void write(json::Writer& writer, const InstanceHandle& handle) const;
};

// Names one instance inside the launcher (commands, events, state, stored descriptors). Opaque:
// never validated, compared byte for byte.
struct InstanceHandle {
  std::string value;

  friend bool operator==(const InstanceHandle&, const InstanceHandle&) = default;
  friend auto operator<=>(const InstanceHandle&, const InstanceHandle&) = default;

  // InstanceHandle("abc")
  std::string debug() const;
  // InstanceHandle(\n    "abc",\n)
  std::string debug_pretty() const;
};

const InstanceHandleCodec& json_codec(json::For<InstanceHandle>);

}  // namespace tarvin::utils

template <>
struct std::hash<tarvin::utils::InstanceHandle> {
  std::size_t operator()(const tarvin::utils::InstanceHandle& handle) const noexcept {
    return std::hash<std::string>{}(handle.value);
  }
};
