#pragma once

// Commands that delete what the launcher stored, run inside the run loop:
//
//   delete_instance(state, events, handle);              // one instance and its folder
//   delete_all_launcher_data(state, events, restarter);  // own entries, then a restart
//   proceed_from_update(events);                         // leaves the update page

#include <filesystem>
#include <string_view>

#include "backend/state.hpp"
#include "bridge/bridge.hpp"
#include "utils/platform/restarter.hpp"

namespace tarvin::backend {

// The data directory's entries the launcher owns: the exact names, and the prefixes and infixes
// of its temporary and set-aside files. Everything else (a user's files, "logs") stays.
bool is_own_data_entry(std::string_view name) noexcept;

void delete_instance(BackendState& state, const bridge::EventSender& events,
                     std::string_view handle);

// Refused while any job runs; requires the "data_format" file, which goes last so an interrupted
// wipe can be run again. Ends the process through `restarter` when it succeeds.
void delete_all_launcher_data(BackendState& state, const bridge::EventSender& events,
                              utils::platform::Restarter& restarter);

void proceed_from_update(const bridge::EventSender& events);

}  // namespace tarvin::backend
