#pragma once

// Routes Qt's own messages through the process-wide logger, with the message category as the
// target ("qt" for Qt's default category) and the same threshold as every other record.

namespace tarvin::frontend {

void install_qt_message_handler();

}  // namespace tarvin::frontend
