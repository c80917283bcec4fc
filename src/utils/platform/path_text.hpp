#pragma once

// Paths as text. Windows paths are UTF-16 and may hold unpaired surrogates; the conversions here
// are pure so they are tested on every build.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvin::utils::platform {

// UTF-8 to UTF-16; each ill-formed part of the input becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// UTF-16 to UTF-8; nothing when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// The path as displayed text, for messages and logs (never for opening the file again).
std::string display_path(const std::filesystem::path& path);

// The path as UTF-8 text, every part that is not valid Unicode as one U+FFFD (for texts that
// are stored or compared).
std::string path_to_utf8_lossy(const std::filesystem::path& path);

// The path as an argument of a child process: its bytes as they are here; on Windows, where
// arguments travel as UTF-16, UTF-8 with each unpaired surrogate as one U+FFFD.
std::string path_argument_text(const std::filesystem::path& path);

// The path as UTF-8 text that names it exactly; nothing when it is not valid text.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

// The path that UTF-8 text names (a path made from a narrow string reads it in the ANSI code page
// on Windows).
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace tarvin::utils::platform
