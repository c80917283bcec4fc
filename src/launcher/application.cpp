/*
 * Creates the QApplication under a temporary message handler that turns a fatal Qt message into an
 * error line and exit status 1. The handler finds its predecessor in a global, so two creations
 * must not overlap.
 */
#include "launcher/application.hpp"

#include <QtGlobal>
#include <cstdio>
#include <string>

#include "utils/platform/restarter.hpp"

namespace tarvin::launcher {
namespace {

// Static storage, because Qt keeps referring to argc and argv for as long as the application
// lives.
int g_argc = 1;
char g_program_name[] = "tarvin-launcher";
char* g_argv[] = {g_program_name, nullptr};

QtMessageHandler g_previous = nullptr;

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Qt aborts after a fatal message; while the application is made, the only one is the platform
// layer's.
void end_on_fatal(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_previous) {
    g_previous(type, context, text);
  } else {
    write_stderr(qFormatLogMessage(type, context, text).toStdString() + "\n");
  }
  if (type != QtFatalMsg) return;
  write_stderr("Error: " + std::string(kWindowFailure) + ": " + text.toStdString() + "\n");
  utils::platform::end_process_now(1);
}

}  // namespace

std::unique_ptr<QApplication> create_application() {
  g_previous = qInstallMessageHandler(end_on_fatal);
  auto app = std::make_unique<QApplication>(g_argc, g_argv);
  // Reinstalled before the global is cleared, so that the temporary handler never runs with its
  // predecessor already forgotten.
  qInstallMessageHandler(g_previous);
  g_previous = nullptr;
  return app;
}

}  // namespace tarvin::launcher
