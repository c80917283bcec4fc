/*
 * Creates the two channels and passes messages into them; each send helper takes its message by
 * value and moves it on.
 */
#include "bridge/bridge.hpp"

#include <utility>

namespace tarvin::bridge {

Bridge make_bridge() {
  auto [command_sender, command_receiver] = utils::runtime::channel<UiCommand>();
  auto [event_sender, event_receiver] = utils::runtime::channel<BackendEvent>();
  // The ends cross over: each handle gets one channel's sender and the other's receiver.
  return Bridge{
      FrontendHandle{std::move(command_sender), std::move(event_receiver)},
      BackendHandle{std::move(command_receiver), std::move(event_sender)},
  };
}

void send_ui_command(const CommandSender& sender, UiCommand command) {
  sender.send(std::move(command));
}

void send_backend_event(const EventSender& sender, BackendEvent event) {
  sender.send(std::move(event));
}

}  // namespace tarvin::bridge
