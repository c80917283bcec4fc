#include "frontend/close_signals.hpp"

namespace tarvin::frontend {

// A windowed Windows process gets no termination signals; closing goes through the window system.
void catch_termination_signals() {}
void close_on_termination_signals(QWidget*) {}

}  // namespace tarvin::frontend
