#pragma once

// The version lists of the create-local-instance dialog: the game versions, and the versions of
// one loader for one game version, each with its loading mark and its failure.

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/backend_event.hpp"
#include "bridge/loader_kind.hpp"

namespace tarvin::frontend {

struct LoaderRequest {
  std::string game_version;
  bridge::LoaderKind loader = bridge::LoaderKind::Fabric;
  friend bool operator==(const LoaderRequest&, const LoaderRequest&) = default;
};

class LocalCreateEntries final : public QObject {
  Q_OBJECT

 public:
  explicit LocalCreateEntries(QObject* parent = nullptr);

  const std::string& latest_release() const noexcept { return latest_release_; }
  // The request whose answer is awaited or was last accepted.
  const std::optional<LoaderRequest>& pending_loader_request() const noexcept {
    return pending_loader_request_;
  }
  const std::shared_ptr<const std::vector<bridge::GameVersion>>& game_versions() const noexcept {
    return game_versions_;
  }
  const std::shared_ptr<const std::vector<std::string>>& loader_versions() const noexcept {
    return loader_versions_;
  }
  const std::optional<std::string>& game_versions_error() const noexcept {
    return game_versions_error_;
  }
  const std::optional<std::string>& loader_versions_error() const noexcept {
    return loader_versions_error_;
  }
  bool loading_game_versions() const noexcept { return loading_game_versions_; }
  bool loading_loader_versions() const noexcept { return loading_loader_versions_; }

  // The old list stays on screen while the new one loads.
  void start_game_versions_load();
  void game_versions_loaded(bridge::GameVersionsLoaded loaded);
  // A newer request replaces the pending one; its list starts empty.
  void start_loader_versions_load(std::string game_version, bridge::LoaderKind loader);
  // Taken only when it answers the pending request; a late answer is dropped.
  void loader_versions_loaded(bridge::LoaderVersionsLoaded loaded);

 signals:
  void game_versions_changed();
  void loader_versions_changed();

 private:
  std::string latest_release_;
  std::optional<LoaderRequest> pending_loader_request_;
  std::shared_ptr<const std::vector<bridge::GameVersion>> game_versions_;
  std::shared_ptr<const std::vector<std::string>> loader_versions_;
  std::optional<std::string> game_versions_error_;
  std::optional<std::string> loader_versions_error_;
  bool loading_game_versions_ = false;
  bool loading_loader_versions_ = false;
};

}  // namespace tarvin::frontend
