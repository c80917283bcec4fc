#pragma once

// The two channels between the halves: commands from the interface to the backend, events back.
// A send never blocks and never fails for the caller; a message sent after the other side is gone
// is released on the spot, without a log line.

#include "bridge/backend_event.hpp"
#include "bridge/ui_command.hpp"
#include "utils/runtime.hpp"

namespace tarvin::bridge {

using CommandSender = utils::runtime::Sender<UiCommand>;
using CommandReceiver = utils::runtime::Receiver<UiCommand>;
using EventSender = utils::runtime::Sender<BackendEvent>;
using EventReceiver = utils::runtime::Receiver<BackendEvent>;

// The interface's end.
struct FrontendHandle {
  CommandSender commands;
  EventReceiver events;
};

// The backend's end.
struct BackendHandle {
  CommandReceiver commands;
  EventSender events;
};

struct Bridge {
  FrontendHandle frontend;
  BackendHandle backend;
};

// Creates the command channel, then the event channel.
Bridge make_bridge();

void send_ui_command(const CommandSender& sender, UiCommand command);
void send_backend_event(const EventSender& sender, BackendEvent event);

}  // namespace tarvin::bridge
