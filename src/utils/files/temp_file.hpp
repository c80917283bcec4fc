#pragma once

// A temporary file must not outlive the operation that writes it, and a new name must not clash
// with one already taken.

#include <concepts>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_set>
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

// Any collection of names (a set, a vector, ...).
template <class Set>
concept NameSet = std::ranges::input_range<const Set> &&
    std::convertible_to<std::ranges::range_reference_t<const Set>, std::string_view>;

// A name as Windows tells folder names apart: trailing dots and spaces dropped, ASCII letters
// lower-cased. Two names with the same key are one folder there.
std::string folder_name_key(std::string_view name);

// Whether Windows reserves `name` for a device ("CON", "nul", "COM1", also with an extension or
// trailing spaces, "aux.txt"), so that no folder of that name can exist there.
bool is_windows_device_name(std::string_view name) noexcept;

// `base` when it is free, else the first of "base-2", "base-3", ... that is; a counter already in
// `base` is not read. A name counts as taken when it matches a name of `taken` as Windows
// compares them (folder_name_key) or is a device name there, on every platform, so that a data
// directory moved between systems stays valid.
template <NameSet Set>
std::string make_unique_name(const Set& taken, std::string_view base) {
  std::unordered_set<std::string> keys;
  for (std::string_view name : taken) keys.insert(folder_name_key(name));
  auto is_free = [&](const std::string& name) {
    return !is_windows_device_name(name) && !keys.contains(folder_name_key(name));
  };
  std::string name(base);
  for (unsigned long long n = 2; !is_free(name); ++n) name = fmt::format("{}-{}", base, n);
  return name;
}

}  // namespace tarvin::utils
