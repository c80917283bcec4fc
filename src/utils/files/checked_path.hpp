#pragma once

// The one way to turn names from outside data (metadata ids, asset hashes, maven coordinates,
// classifier names, archive entries, folder names typed by a user) into paths under a base folder.
// Each component is checked on its own, and the joined result is verified to stay under the base.

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

namespace tarvin::utils {

// A name that cannot be used as a path component, or a join that would leave its base.
class UnsafePathError final : public Error {
 public:
  enum class Kind {
    Empty,             // ""
    CurrentDirectory,  // "."
    ParentDirectory,   // ".."
    Separator,         // holds "/" or "\"
    Prefix,            // a drive ("C:") at the start
    Nul,               // holds a NUL character
    OutsideBase,       // the joined path does not lie under the base
  };

  UnsafePathError(Kind kind, std::string component)
      : kind_(kind), component_(std::move(component)) {}

  Kind kind() const noexcept { return kind_; }
  // The refused component (for OutsideBase: the joined path).
  const std::string& component() const noexcept { return component_; }

  std::string message() const override;
  std::string debug() const override;

 private:
  Kind kind_;
  std::string component_;
};

std::string_view unsafe_path_kind_name(UnsafePathError::Kind kind);

// Checks that `component` names exactly one entry inside a folder.
std::expected<void, UnsafePathError> check_path_component(std::string_view component);

// `base` joined with one checked component.
std::expected<std::filesystem::path, UnsafePathError> checked_join(
    const std::filesystem::path& base, std::string_view component);

// `base` joined with several checked components, in order.
std::expected<std::filesystem::path, UnsafePathError> checked_join(
    const std::filesystem::path& base, std::span<const std::string_view> components);
std::expected<std::filesystem::path, UnsafePathError> checked_join(
    const std::filesystem::path& base, std::initializer_list<std::string_view> components);

// `base` joined with a "/"-separated relative text (a maven path, an archive entry name). Every
// component between "/" is checked, so empty components ("a//b", a leading or trailing "/") are
// refused.
std::expected<std::filesystem::path, UnsafePathError> checked_join_relative(
    const std::filesystem::path& base, std::string_view relative);

// Whether `path` lies strictly below `base`, compared lexically after normalisation.
bool path_is_under(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace tarvin::utils
