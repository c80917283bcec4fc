/*
 * Passes each Qt message to the process logger: the message type gives the level, the category
 * gives the target, and records below the threshold are dropped.
 */
#include "frontend/qt_log.hpp"

#include <QString>
#include <QtGlobal>
#include <cstring>
#include <string>

#include "utils/log.hpp"

namespace tarvin::frontend {
namespace {

namespace log = utils::log;

log::Level level_of(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return log::Level::Debug;
    case QtInfoMsg: return log::Level::Info;
    case QtWarningMsg: return log::Level::Warn;
    case QtCriticalMsg:
    case QtFatalMsg: return log::Level::Error;
  }
  // Reached only by a value outside the enum, since each named type returns above.
  return log::Level::Info;
}

void handle_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  log::Level level = level_of(type);
  const char* category = context.category;
  std::string_view target =
      (category == nullptr || std::strcmp(category, "default") == 0) ? "qt" : category;
  // Checked before the text is converted to UTF-8, which a dropped message does not need.
  if (!log::enabled(level, target)) return;
  log::write(level, target, text.toStdString(), std::source_location::current());
}

}  // namespace

void install_qt_message_handler() { qInstallMessageHandler(handle_qt_message); }

}  // namespace tarvin::frontend
