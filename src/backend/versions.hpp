#pragma once

// The lists of the create-local-instance dialog: the game versions, and one loader's versions for
// one game version. Each command starts one detached task that fetches afresh and answers the
// interface with one event; nothing is cached and the backend state is not touched.
//
//   vanilla_versions_task(client, endpoints, events);                  // GameVersionsLoaded
//   loader_versions_task(client, endpoints, events, "1.20.1", bridge::LoaderKind::Forge);

#include <stop_token>
#include <string>

#include "bridge/bridge.hpp"
#include "bridge/loader_kind.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"

namespace tarvin::backend {

// Sends one GameVersionsLoaded: every entry of the version manifest as (id, type) in its order
// and the latest release, or empty values and the failure's text.
void fetch_vanilla_versions(const utils::http::Client& client, const utils::Endpoints& endpoints,
                            const bridge::EventSender& events, std::stop_token stop = {});

// Sends one LoaderVersionsLoaded naming the request: Fabric in the service's order, Forge and
// NeoForge newest first, vanilla empty without a request; on failure an empty list and the text.
void fetch_loader_versions(const utils::http::Client& client, const utils::Endpoints& endpoints,
                           const bridge::EventSender& events, std::string game_version,
                           bridge::LoaderKind loader, std::stop_token stop = {});

// Each spawns one detached task running the fetch above; it sends nothing to the run loop.
void vanilla_versions_task(utils::http::Client client, utils::Endpoints endpoints,
                           bridge::EventSender events);
void loader_versions_task(utils::http::Client client, utils::Endpoints endpoints,
                          bridge::EventSender events, std::string game_version,
                          bridge::LoaderKind loader);

}  // namespace tarvin::backend
