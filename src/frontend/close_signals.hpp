#pragma once

// SIGTERM and SIGINT close the window as if the user closed it. The signal handler only writes
// to a pipe; the window is closed from the Qt event loop.

class QWidget;

namespace tarvin::frontend {

// The watcher lives as a child of `window`; the default handlers come back when it goes.
void close_on_termination_signals(QWidget* window);

}  // namespace tarvin::frontend
