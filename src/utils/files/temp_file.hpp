#pragma once

// A temporary file must not outlive the operation that writes it, and a new name must not clash
// with one already taken.

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tarvin::utils {

// Removes the file at its path when it ends (on every way out of the owning operation), unless
// it was disarmed first. It never opens or creates the file; a missing file or a failed removal
// is ignored.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(TempFileGuard&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  TempFileGuard& operator=(TempFileGuard&& other) noexcept;
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { end(); }

  // The file has reached its final place: keep it.
  void disarm() noexcept { path_.reset(); }
  // Removes the file now (at most once); later calls and the destructor do nothing.
  void end() noexcept;

  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

template <class Set>
concept NameSet = requires(const Set& set, const std::string& name) {
  { set.contains(name) } -> std::convertible_to<bool>;
};

// `base` when it is free, else the first of "base-2", "base-3", ... that is; names are compared
// byte for byte and a counter already in `base` is not read.
template <NameSet Set>
std::string make_unique_name(const Set& taken, std::string_view base) {
  std::string name(base);
  for (unsigned long long n = 2; taken.contains(name); ++n) name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace tarvin::utils
