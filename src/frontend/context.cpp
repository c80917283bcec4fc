/*
 * Builds the shared entities and the context through which views reach them. The context stores
 * addresses of the entities' members and owns none of them, while the data directory, command
 * sender and openers are its own.
 */
#include "frontend/context.hpp"

#include <utility>

namespace tarvin::frontend {

// Members are built in declaration order, which is the creation order.
UiEntities::UiEntities(double toast_delay_scale, QObject* parent)
    : QObject(parent), notifications(toast_delay_scale) {}

// Inside each initialiser's parentheses a shared name means the parameter, so
// data_dir(std::move(data_dir)) moves the argument into the member.
LauncherContext::LauncherContext(std::filesystem::path data_dir, UiEntities& entities,
                                 bridge::CommandSender commands, SystemOpeners openers)
    : data_dir(std::move(data_dir)),
      instances(&entities.instances),
      backends(&entities.backends),
      accounts(&entities.accounts),
      auth_session(&entities.auth_session),
      notifications(&entities.notifications),
      settings(&entities.settings),
      local_create(&entities.local_create),
      update(&entities.update),
      java_resolve(&entities.java_resolve),
      commands(std::move(commands)),
      openers(std::move(openers)) {}

void LauncherContext::send(bridge::UiCommand command) const {
  bridge::send_ui_command(commands, std::move(command));
}

}  // namespace tarvin::frontend
