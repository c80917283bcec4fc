/*
 * Visits one backend event and hands its payload to the matching entity in the launcher context,
 * so lists and settings are replaced while progress, prompts and version lists are passed on. The
 * same handlers write the log records and push the toasts. The call owns the event and the
 * handlers may move parts out of it, so whatever is needed from a part has to be read before it is
 * moved. An instance's exit changes no entity and is only logged.
 */
#include "frontend/processor.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "frontend/component/qr_image.hpp"
#include "utils/log.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

namespace log = utils::log;

// Goes by the number, so a level without a name here still gets a result: 0 and 1 log as Info, 2
// as Warn, and 3 or anything higher as Error.
log::Level level_of(bridge::NotificationLevel level) {
  switch (static_cast<std::uint8_t>(level)) {
    case 0:
    case 1: return log::Level::Info;
    case 2: return log::Level::Warn;
    default: return log::Level::Error;
  }
}

// std::visit needs an overload for every kind of event, so a new kind does not compile until it is
// handled here. The overloads take a mutable reference to be able to move the payload out.
struct Apply {
  const LauncherContext& context;

  void operator()(bridge::InstancesChanged& event) const {
    context.instances->replace(event.instances);
  }
  void operator()(bridge::InstanceProgress& event) const {
    context.instances->set_tasks(event.handle, std::move(event.tasks));
  }
  void operator()(bridge::AccountsChanged& event) const {
    context.accounts->replace(event.accounts);
  }
  void operator()(bridge::BackendsChanged& event) const {
    context.backends->replace(event.backends);
  }
  void operator()(bridge::SettingsChanged& event) const {
    // Comes first because the next line moves the settings away, and so that anything reacting to
    // the new settings already finds the new language in place.
    utils::set_language_code(event.settings.language);
    context.settings->replace(std::move(event.settings));
  }
  void operator()(bridge::AuthPromptEvent& event) const {
    // The arguments below are built before the logger could drop the record, so the level is
    // checked first.
    if (log::enabled(log::Level::Info, kProcessorLogTarget)) {
      log::info(kProcessorLogTarget, "Auth prompt received: {} {}", event.target.debug(),
                masked_prompt_debug(event.prompt));
    }
    // Only the link is encoded, never the code.
    auto qr_image = component::render_auth_qr_image(event.prompt.url());
    // The image had to be made before this call, which moves the prompt and its link away.
    context.auth_session->show_prompt(std::move(event.target), std::move(event.prompt),
                                      std::move(qr_image));
  }
  void operator()(bridge::AuthFinished&) const { context.auth_session->clear(); }
  void operator()(bridge::Notify& event) const {
    // The text is passed as an argument and not as the format, so braces in it are logged as they
    // stand.
    log::log(level_of(event.level), kProcessorLogTarget, "{}", event.text);
    // The number is carried over unchanged, so both enums must number their levels alike.
    context.notifications->push(static_cast<NotificationKind>(event.level),
                                notification_from_event(event.text));
  }
  void operator()(bridge::InstanceExited& event) const {
    const bridge::InstanceExitStatus& status = event.status;
    switch (status.kind) {
      case bridge::InstanceExitKind::ExitedSuccessfully:
        log::info(kProcessorLogTarget, "Instance {} exited successfully", event.handle);
        break;
      case bridge::InstanceExitKind::ExitedWithCode:
        log::warn(kProcessorLogTarget, "Instance {} exited with code {}", event.handle,
                  status.code);
        break;
      case bridge::InstanceExitKind::Terminated:
        log::info(kProcessorLogTarget, "Instance {} was terminated", event.handle);
        break;
      case bridge::InstanceExitKind::FailedToLaunch:
        log::error(kProcessorLogTarget, "Instance {} failed to launch: {}", event.handle,
                   status.message.value_or(std::string()));
        break;
    }
  }
  void operator()(bridge::GameVersionsLoaded& event) const {
    context.local_create->game_versions_loaded(std::move(event));
  }
  void operator()(bridge::LoaderVersionsLoaded& event) const {
    context.local_create->loader_versions_loaded(std::move(event));
  }
  void operator()(bridge::UpdateStatus& event) const {
    context.update->report(std::move(event.state));
  }
  void operator()(bridge::JavaResolved& event) const {
    context.java_resolve->answer(event.handle, std::move(event.java_path));
  }
  void operator()(bridge::LogUploaded& event) const {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
      clipboard->setText(QString::fromStdString(event.link));
    }
    context.notifications->push(NotificationKind::Success,
                                utils::Tr{"Ссылка скопирована", "Link copied"}.str());
  }
  // Queued, so that an event applied before the event loop runs still ends it. A backend that
  // could not start leaves the window up to say why.
  void operator()(bridge::BackendStopped& event) const {
    // Asks whether there is an error, not whether it has text, so an empty one also keeps the
    // window open.
    if (event.error) {
      context.update->report_backend_gone(std::move(*event.error));
      return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
  }
};

}  // namespace

// Only a LinkCode prompt is masked; the other kinds give their own debug text. The three stars
// stand for a code of any length, so not even the length reaches the log.
std::string masked_prompt_debug(const bridge::AuthPrompt& prompt) {
  if (const auto* link_code = std::get_if<bridge::AuthPrompt::LinkCode>(&prompt)) {
    // An empty code hides nothing.
    return fmt::format("LinkCode {{ url: {}, code: {} }}", utils::debug_quote(link_code->url),
                       utils::debug_quote(link_code->code.empty() ? "" : "***"));
  }
  return prompt.debug();
}

void apply_backend_event(const LauncherContext& context, bridge::BackendEvent event) {
  std::visit(Apply{context}, event);
}

}  // namespace tarvin::frontend
