/*
 * Keeps the state of two independent loads, each begun by a start call and finished by a loaded
 * call, with its own signal. Loader answers are matched against the remembered request, while game
 * version answers are taken as they come.
 */
#include "frontend/entity/local_create.hpp"

#include <utility>

namespace tarvin::frontend {
namespace {

// Replaces a null list with an empty one, so readers can dereference the lists without a check.
template <class T>
std::shared_ptr<const std::vector<T>> or_empty(std::shared_ptr<const std::vector<T>> list) {
  return list ? std::move(list) : std::make_shared<const std::vector<T>>();
}

}  // namespace

LocalCreateEntries::LocalCreateEntries(QObject* parent)
    : QObject(parent),
      game_versions_(std::make_shared<const std::vector<bridge::GameVersion>>()),
      loader_versions_(std::make_shared<const std::vector<std::string>>()) {}

void LocalCreateEntries::start_game_versions_load() {
  loading_game_versions_ = true;
  game_versions_error_.reset();
  emit game_versions_changed();
}

void LocalCreateEntries::game_versions_loaded(bridge::GameVersionsLoaded loaded) {
  loading_game_versions_ = false;
  latest_release_ = std::move(loaded.latest_release);
  game_versions_ = or_empty(std::move(loaded.versions));
  game_versions_error_ = std::move(loaded.error);
  emit game_versions_changed();
}

// The old list belongs to another version or loader, so it is emptied here, unlike the game
// versions.
void LocalCreateEntries::start_loader_versions_load(std::string game_version,
                                                    bridge::LoaderKind loader) {
  loading_loader_versions_ = true;
  loader_versions_error_.reset();
  pending_loader_request_ = LoaderRequest{std::move(game_version), loader};
  loader_versions_ = std::make_shared<const std::vector<std::string>>();
  emit loader_versions_changed();
}

void LocalCreateEntries::loader_versions_loaded(bridge::LoaderVersionsLoaded loaded) {
  // Both parts must match: after switching from Fabric to another loader for the same game
  // version, the late Fabric answer leaves list, error and loading mark alone. The request stays
  // set after a match.
  if (pending_loader_request_ && pending_loader_request_->game_version == loaded.game_version &&
      pending_loader_request_->loader == loaded.loader) {
    loading_loader_versions_ = false;
    loader_versions_ = or_empty(std::move(loaded.versions));
    loader_versions_error_ = std::move(loaded.error);
  }
  emit loader_versions_changed();
}

}  // namespace tarvin::frontend
