#pragma once

// Opening web links for the user: the default browser, or the program registered for the link
// (a Telegram client for its bot links). Only http and https links are handed over, as one
// argument and never through a shell. Sign-ins take a LinkOpener so tests can put a scripted
// "browser" in place of the system's. Files and folders open the same way, in the program the
// system associates with them (a folder in the file manager).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Hands the link over and returns without waiting for the browser.
  virtual std::expected<void, IoError> open_link(std::string_view url) = 0;
};

// What an opener hands over: the serialisation of an http or https URL, or an InvalidInput error
// for any other text.
std::expected<std::string, IoError> openable_link(std::string_view url);

// The system's own opener: xdg-open on Linux, the shell's handler for the link on Windows.
std::shared_ptr<LinkOpener> system_link_opener();

class PathOpener {
 public:
  virtual ~PathOpener() = default;
  // Starts the default handler for the file or folder and returns without waiting for it. Only a
  // failure to start the handler is an error; a path it cannot open is the handler's to report.
  virtual std::expected<void, IoError> open_path(const std::filesystem::path& path) = 0;
};

// The system's own: xdg-open on Linux, the shell's handler for the path on Windows. A relative
// path is made absolute first, so that no path reads as an option of the handler.
std::shared_ptr<PathOpener> system_path_opener();

}  // namespace tarvin::utils::platform
