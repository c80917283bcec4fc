#pragma once

// SIGTERM and SIGINT close the window as if the user closed it. The signal handler only writes
// to a pipe; the window is closed from the Qt event loop. A signal that comes before the window
// exists waits in the pipe and closes the window as soon as it is watched.

class QWidget;

namespace tarvin::frontend {

// Installs the handlers; call it early at start-up. Safe to call again.
void catch_termination_signals();

// Closes `window` on the signals caught from now on or before (catching them if nobody did).
// The watcher lives as a child of `window`; the default handlers come back when it goes.
void close_on_termination_signals(QWidget* window);

}  // namespace tarvin::frontend
