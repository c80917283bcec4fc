#pragma once

// The launcher's own settings ("settings.json" in the data directory) as the backend holds them.

#include <optional>
#include <string>
#include <vector>

#include "utils/url/url.hpp"

namespace tarvin::backend {

struct LauncherSettings {
  std::vector<utils::Url> backend_urls;  // the catalogs, in the user's order
  std::optional<std::string> language;   // "ru" or "en" once the backend has stored one
  bool hide_window_after_launch = false;
  bool hide_usernames_in_cards = false;

  friend bool operator==(const LauncherSettings&, const LauncherSettings&) = default;
};

}  // namespace tarvin::backend
