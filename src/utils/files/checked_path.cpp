/*
 * Builds paths below a base folder from untrusted names, or reports why a name was refused. The
 * checked_join overloads and checked_join_relative all end in the span overload, which passes each
 * name through check_path_component before appending it and then tests the whole result with
 * path_is_under. Everything works on the text of the paths; the file system is not consulted, so
 * links are not resolved. Failures travel as UnsafePathError, which owns a copy of the refused
 * text.
 */
#include "utils/files/checked_path.hpp"

#include <vector>

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"

namespace tarvin::utils {
namespace {

std::string_view reason_text(UnsafePathError::Kind kind) {
  switch (kind) {
    case UnsafePathError::Kind::Empty: return "the name is empty";
    case UnsafePathError::Kind::CurrentDirectory: return "the name refers to the current folder";
    case UnsafePathError::Kind::ParentDirectory: return "the name refers to the parent folder";
    case UnsafePathError::Kind::Separator: return "the name contains a path separator";
    case UnsafePathError::Kind::Prefix: return "the name starts with a drive prefix";
    case UnsafePathError::Kind::Nul: return "the name contains a NUL character";
    case UnsafePathError::Kind::OutsideBase: return "the path leaves its base folder";
  }
  return "";
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Copies the text, so the error may outlive the view the caller passed in.
std::expected<void, UnsafePathError> refuse(UnsafePathError::Kind kind, std::string_view text) {
  return std::unexpected(UnsafePathError(kind, std::string(text)));
}

}  // namespace

std::string_view unsafe_path_kind_name(UnsafePathError::Kind kind) {
  switch (kind) {
    case UnsafePathError::Kind::Empty: return "Empty";
    case UnsafePathError::Kind::CurrentDirectory: return "CurrentDirectory";
    case UnsafePathError::Kind::ParentDirectory: return "ParentDirectory";
    case UnsafePathError::Kind::Separator: return "Separator";
    case UnsafePathError::Kind::Prefix: return "Prefix";
    case UnsafePathError::Kind::Nul: return "Nul";
    case UnsafePathError::Kind::OutsideBase: return "OutsideBase";
  }
  return "";
}

// Quoting escapes NUL and control characters, so a refused name cannot break up the line it is
// shown on.
std::string UnsafePathError::message() const {
  return fmt::format("unsafe path component {}: {}", debug_quote(component_), reason_text(kind_));
}

std::string UnsafePathError::debug() const {
  return fmt::format("UnsafePath {{ kind: {}, component: {} }}", unsafe_path_kind_name(kind_),
                     debug_quote(component_));
}

// The first matching rule decides the kind, so "../a" is a Separator and not a ParentDirectory.
// The rules are the same on every platform: a backslash or "C:" is refused on POSIX too. Names
// that merely contain dots, such as "..." or "a..b", pass.
std::expected<void, UnsafePathError> check_path_component(std::string_view component) {
  using Kind = UnsafePathError::Kind;
  if (component.empty()) return refuse(Kind::Empty, component);
  if (component == ".") return refuse(Kind::CurrentDirectory, component);
  if (component == "..") return refuse(Kind::ParentDirectory, component);
  if (component.find('\0') != std::string_view::npos) return refuse(Kind::Nul, component);
  if (component.find_first_of("/\\") != std::string_view::npos) {
    return refuse(Kind::Separator, component);
  }
  // "C:" and "C:name" select a drive on Windows, whatever follows.
  if (component.size() >= 2 && is_ascii_letter(component[0]) && component[1] == ':') {
    return refuse(Kind::Prefix, component);
  }
  return {};
}

// Both sides are normalised first, so "/a/b/../c" lies under "/a", while "/a/../c" does not.
// Comparison goes by component: "/a/bc" relative to "/a/b" is "../bc" and fails, though the text
// shares a prefix.
bool path_is_under(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::filesystem::path relative =
      path.lexically_normal().lexically_relative(base.lexically_normal());
  // Empty means no relative path exists, as between an absolute and a relative path; "." means
  // both are the same folder, which is not strictly below. This test also ensures that begin()
  // below has an element to read.
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

std::expected<std::filesystem::path, UnsafePathError> checked_join(
    const std::filesystem::path& base, std::span<const std::string_view> components) {
  std::filesystem::path result = base;
  for (std::string_view component : components) {
    // The check must come before the append: operator/= drops what was built so far when its right
    // side is absolute. The first refused name ends the join.
    if (auto checked = check_path_component(component); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    result /= platform::path_from_utf8(component);
  }
  // With no components the result is the base itself, which path_is_under would reject, so the
  // test is skipped and the base is returned.
  if (!components.empty() && !path_is_under(base, result)) {
    return std::unexpected(UnsafePathError(UnsafePathError::Kind::OutsideBase, result.string()));
  }
  return result;
}

std::expected<std::filesystem::path, UnsafePathError> checked_join(
    const std::filesystem::path& base, std::string_view component) {
  // The span points at this function's own parameter, which stays alive until the call returns.
  return checked_join(base, std::span<const std::string_view>(&component, 1));
}

std::expected<std::filesystem::path, UnsafePathError> checked_join(
    const std::filesystem::path& base, std::initializer_list<std::string_view> components) {
  return checked_join(base,
                      std::span<const std::string_view>(components.begin(), components.size()));
}

std::expected<std::filesystem::path, UnsafePathError> checked_join_relative(
    const std::filesystem::path& base, std::string_view relative) {
  // Only "/" separates here, so "a\b" stays one component and is refused as a Separator. "a/../b"
  // is refused as well, although it would normalise to a path under the base.
  const std::vector<std::string_view> components = split(relative, '/');
  return checked_join(base, std::span<const std::string_view>(components));
}

}  // namespace tarvin::utils
