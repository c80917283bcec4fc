/*
 * Builds the texts of the version metadata errors that carry a version id, URL or path beside
 * their cause. message() gives a sentence for people and debug() a field-by-field form with the
 * context quoted. Both end with the matching text of the wrapped error, so nested causes stay
 * readable.
 */
#include "instance/version/version_metadata_error.hpp"

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::instance::version_metadata_error {

std::string LibraryInVersion::message() const {
  return fmt::format("version '{}': failed while processing library metadata: {}", version_id,
                     source_error.message());
}
std::string LibraryInVersion::debug() const {
  // Doubled braces print as single ones: LibraryInVersion { version_id: ..., source: ... }.
  return fmt::format("LibraryInVersion {{ version_id: {}, source: {} }}",
                     utils::debug_quote(version_id), source_error.debug());
}

std::string DownloadLibrary::message() const {
  return fmt::format("failed to download library {} to hash it: {}", url, source_error.message());
}
std::string DownloadLibrary::debug() const {
  return fmt::format("DownloadLibrary {{ url: {}, source: {} }}", utils::debug_quote(url),
                     source_error.debug());
}

std::string HashFileIo::message() const {
  // A path holds wide characters on Windows, so it is turned into display text before it joins a
  // narrow string.
  return fmt::format("failed to hash local library file {}: {}",
                     utils::platform::display_path(path), source_error.message());
}
std::string HashFileIo::debug() const {
  return fmt::format("HashFileIo {{ path: {}, source: {} }}",
                     utils::debug_quote(utils::platform::display_path(path)), source_error.debug());
}

}  // namespace tarvin::instance::version_metadata_error
