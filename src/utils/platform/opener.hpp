#pragma once

// Opening web links for the user: the default browser, or the program registered for the link
// (a Telegram client for its bot links). Only http and https links are handed over, as one
// argument and never through a shell. Sign-ins take a LinkOpener so tests can put a scripted
// "browser" in place of the system's.

#include <expected>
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

}  // namespace tarvin::utils::platform
