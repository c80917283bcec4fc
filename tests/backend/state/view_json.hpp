#pragma once

// The published records as JSON, so whole snapshots compare against goldens that read like what
// the interface receives.

#include <nlohmann/json.hpp>

#include "bridge/views.hpp"

namespace tarvin::backend::testing {

nlohmann::ordered_json to_json(const bridge::InstanceView& view);
nlohmann::ordered_json to_json(const bridge::AccountView& view);
nlohmann::ordered_json to_json(const bridge::BackendView& view);
nlohmann::ordered_json to_json(const bridge::LauncherSettingsView& view);

template <class T>
nlohmann::ordered_json to_json(const bridge::SharedList<T>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : *list) out.push_back(to_json(item));
  return out;
}

}  // namespace tarvin::backend::testing
