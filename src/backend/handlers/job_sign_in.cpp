/*
 * Starts the add-account sign-in on a task of its own and handles the user's cancel. The run loop
 * keeps the task in auth_task and its cancel source in auth_cancel; the task touches no state and
 * reports back through a task message. A cancel first goes to that sign-in, and when there is none
 * it ends the job of the instance whose sign-in prompt is showing.
 */
#include "backend/handlers/job_sign_in.hpp"

#include <utility>

#include "auth/flow.hpp"
#include "auth/provider.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "utils/log.hpp"
#include "utils/runtime.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

constexpr utils::Tr kOfflineNickname{.ru = "Введите офлайн-ник в настройках инстанса",
                                     .en = "Enter an offline nickname in the instance details"};
constexpr utils::Tr kAuthCancelled{.ru = "Авторизация отменена", .en = "Authentication cancelled"};

}  // namespace

void handle_add_account_command(BackendState& state, instance::AuthProviderConfig provider,
                                const JobContext& context) {
  // An offline account needs no sign-in flow, so the user is pointed to the instance details and
  // no task starts.
  if (std::holds_alternative<instance::OfflineProviderConfig>(provider)) {
    bridge::send_backend_event(
        context.events, bridge::Notify{kOfflineNickname.str(), bridge::NotificationLevel::Info});
    return;
  }
  // The task handle marks a sign-in as in progress, also while a cancelled one is still winding
  // down.
  if (state.auth_task) {
    log::warn(kLogTarget, "Ignoring add account request: authentication already in progress");
    return;
  }
  std::stop_source cancel;
  // Copies of a stop_source share one stop state, so a request made through the stored copy
  // reaches the token handed to the task.
  state.auth_cancel = cancel;
  auto callbacks = std::make_shared<auth::AddAccountAuthCallbacks>(context.events);
  // The task outlives this call and the context's references, so the lambda captures its own
  // values.
  state.auth_task = utils::runtime::spawn(
      "add account",
      [provider = std::move(provider), client = *state.http_client, callbacks,
       token = cancel.get_token(), sender = context.task_sender, endpoints = context.endpoints,
       opener = context.opener](std::stop_token stop) mutable {
        add_account_task_body(std::move(provider), client, std::move(callbacks), token, sender,
                              endpoints, std::move(opener), std::move(stop));
      });
}

void add_account_task_body(instance::AuthProviderConfig provider, const utils::http::Client& client,
                           std::shared_ptr<auth::AddAccountAuthCallbacks> callbacks,
                           std::stop_token cancel, const TaskMessageSender& task_sender,
                           const utils::Endpoints& endpoints,
                           std::shared_ptr<utils::platform::LinkOpener> opener,
                           std::stop_token stop) {
  // The flow stops at its next wait on either: the user's cancel or the runtime's shutdown.
  std::stop_source either;
  // If a stop was already requested, the callback runs at once in its constructor. Both callbacks
  // are declared after `either`, so they are unregistered before it is destroyed.
  std::stop_callback on_cancel(cancel, [&either] { either.request_stop(); });
  std::stop_callback on_stop(stop, [&either] { either.request_stop(); });
  auto made = auth::make_auth_provider(provider, endpoints, std::move(opener));
  auto result =
      auth::run_auth_flow(*made, client, std::move(callbacks), std::nullopt, either.get_token());
  // Checked before the result: during shutdown even a completed sign-in is dropped.
  if (stop.stop_requested()) return;
  // Success comes before the cancel check, so an account obtained just as the user cancelled is
  // still delivered.
  if (result) {
    task_sender.send(BackendTaskMessage{AccountAuthenticated{
        AuthenticatedAccount{.provider = std::move(provider), .account = std::move(*result)}}});
  } else if (cancel.stop_requested()) {
    // The flow's error after a cancel is expected and is not reported as a failure.
    task_sender.send(BackendTaskMessage{AuthEnded{}});
  } else {
    task_sender.send(
        BackendTaskMessage{AccountAuthenticated{std::unexpected(result.error().message())}});
  }
}

void handle_cancel_auth_command(BackendState& state, const bridge::EventSender& events) {
  // Taking the source out means a second cancel finds none and goes on to the auth_task check. The
  // task is not waited for; its own message ends the sign-in.
  if (auto cancel = std::exchange(state.auth_cancel, std::nullopt)) {
    cancel->request_stop();
    return;
  }
  // A second escape while the sign-in winds down must not end an unrelated launch.
  if (state.auth_task) return;
  auto handle = std::exchange(state.auth_prompt_instance, std::nullopt);
  if (!handle) return;
  // The prompt is closed even when its instance has no job left to end.
  bridge::send_backend_event(events, bridge::AuthFinished{});
  auto found = state.jobs.find(*handle);
  // A running game is past its sign-in and must not be stopped by closing a prompt.
  if (found == state.jobs.end() || found->second.phase == JobPhase::Running) return;
  const JobPhase phase = found->second.phase;
  // The job is moved out before the erase because its kill switch and join handle are still
  // needed. Once it is erased, a late report from its task no longer matches a current job and is
  // dropped.
  RunningJob removed = std::move(found->second);
  state.jobs.erase(found);
  if (removed.kill_switch) removed.kill_switch->send(StopGame{});
  removed.join_handle.abort();
  const std::string text = kAuthCancelled.str();
  // The phase decides where the text is recorded: a launch also has to tell the interface that the
  // instance exited, while an install just leaves its error.
  if (phase == JobPhase::Launching) {
    put_entry(state.launch_errors, *handle, text);
    bridge::send_backend_event(
        events,
        bridge::InstanceExited{
            *handle,
            bridge::InstanceExitStatus{
                .kind = bridge::InstanceExitKind::FailedToLaunch, .code = 0, .message = text}});
  } else {
    put_entry(state.install_errors, *handle, text);
    // Else the next resync would start the game.
    state.launch_after_install.erase(*handle);
  }
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
