#pragma once

// What every view that reads the backend's state or sends it commands is given: the data
// directory, the nine entities, the command sender and the system openers. Copies are cheap and
// share the entities.

#include <QObject>
#include <filesystem>

#include "bridge/bridge.hpp"
#include "frontend/entity/accounts.hpp"
#include "frontend/entity/auth_session.hpp"
#include "frontend/entity/backends.hpp"
#include "frontend/entity/instances.hpp"
#include "frontend/entity/java_resolve.hpp"
#include "frontend/entity/local_create.hpp"
#include "frontend/entity/settings.hpp"
#include "frontend/entity/update.hpp"
#include "frontend/notifications.hpp"
#include "frontend/system_open.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/url/url.hpp"

namespace tarvin::frontend {

// Owns the nine entities, created in this order with their initial values; they live as long as
// this object.
class UiEntities final : public QObject {
 public:
  // `toast_delay_scale` multiplies the toasts' lifetimes (tests run them quickly).
  explicit UiEntities(double toast_delay_scale = 1.0, QObject* parent = nullptr);

  InstanceEntries instances;
  BackendList backends;
  AccountEntries accounts;
  AuthSession auth_session;
  NotificationEntries notifications;
  LauncherSettingsEntries settings;
  LocalCreateEntries local_create;
  UpdateEntries update;
  JavaResolveCache java_resolve;
};

// The pointers are never null and stay valid while the UiEntities they come from exists.
struct LauncherContext {
  std::filesystem::path data_dir;
  InstanceEntries* instances = nullptr;
  BackendList* backends = nullptr;
  AccountEntries* accounts = nullptr;
  AuthSession* auth_session = nullptr;
  NotificationEntries* notifications = nullptr;
  LauncherSettingsEntries* settings = nullptr;
  LocalCreateEntries* local_create = nullptr;
  UpdateEntries* update = nullptr;
  JavaResolveCache* java_resolve = nullptr;
  bridge::CommandSender commands;
  // Where folders, files and links are handed to the system.
  SystemOpeners openers;
  // The log-paste service the backend uploads to, named wherever an upload is offered.
  utils::Url log_paste = utils::Endpoints{}.log_paste;

  LauncherContext(std::filesystem::path data_dir, UiEntities& entities,
                  bridge::CommandSender commands, SystemOpeners openers = {});

  // Sends through the bridge; a closed channel drops the command.
  void send(bridge::UiCommand command) const;
};

}  // namespace tarvin::frontend
