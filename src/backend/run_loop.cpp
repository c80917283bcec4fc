/*
 * Runs the backend as a single loop. run_backend checks the data directory, loads the state, sends
 * the first snapshots and then takes commands, ticks and task messages one at a time from
 * LoopSelect, visiting each with Loop, which passes it to the handler of its kind. The handlers of
 * a run share one state by reference and run one after another on the loop. Background work gets
 * the task sender, and its messages come back through the same loop. Data of a newer format takes
 * a separate path that never builds a state. On the way out BackendStopped must be sent before the
 * event sender is released.
 */
#include "backend/run_loop.hpp"

#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "backend/handlers/backends_accounts.hpp"
#include "backend/handlers/deletion.hpp"
#include "backend/handlers/instance_settings.hpp"
#include "backend/handlers/job_commands.hpp"
#include "backend/handlers/job_messages.hpp"
#include "backend/handlers/job_sign_in.hpp"
#include "backend/handlers/launcher_settings_command.hpp"
#include "backend/handlers/optional_mod_sets.hpp"
#include "backend/log_upload.hpp"
#include "backend/loop_select.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop_handlers.hpp"
#include "backend/secrets.hpp"
#include "backend/startup.hpp"
#include "backend/task_message.hpp"
#include "backend/update/update.hpp"
#include "backend/versions.hpp"
#include "utils/error_chain.hpp"
#include "utils/log.hpp"
#include "utils/platform/system_language.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

constexpr utils::Tr kNewerData{.ru = "Данные лаунчера от более новой версии, обновите лаунчер",
                               .en = "Launcher data is from a newer version, update the launcher"};

// What the handlers of one run share.
struct Loop {
  // References to what run_backend owns, so a Loop must not be called once the shutdown there has
  // begun to reset the state and the task sender.
  BackendState& state;
  const BackendOptions& options;
  const TaskMessageSender& task_sender;
  const bridge::EventSender& events;

  // Marks every known backend Refreshing first and publishes once, so the interface gets the
  // change as one set of snapshots. The results come back later as CatalogFetched messages, each
  // of which is handled in a turn of its own.
  void tick() {
    for (const auto& backend : known_backends(state)) {
      spawn_catalog_fetch(state, backend.url, task_sender);
    }
    publish_backend_state(state, events);
  }

  void operator()(const Tick&) { tick(); }

  // Every command and task-message kind has a handle() of its own: a kind without one does not
  // compile.
  void operator()(bridge::UiCommand command) {
    // The command is this call's own copy and is visited as an lvalue, which is why the handlers
    // take non-const references and may move fields out of it.
    std::visit([this](auto& c) { handle(c); }, command);
  }

  void operator()(BackendTaskMessage message) {
    std::visit([this](auto& m) { handle(m); }, message.kind);
  }

  void handle(bridge::Refresh&) { reload_local_instances(state, task_sender, events); }
  void handle(bridge::UploadLog& upload) {
    // The secrets are collected anew for each upload, so that tokens stored since start-up are
    // masked too.
    upload_log_command(*state.http_client, options.endpoints.log_paste, std::move(upload.text),
                       events, known_secrets(state.accounts));
  }
  void handle(bridge::LoadGameVersions&) {
    vanilla_versions_task(*state.http_client, options.endpoints, events);
  }
  void handle(bridge::LoadLoaderVersions& load) {
    loader_versions_task(*state.http_client, options.endpoints, events,
                         std::move(load.game_version), load.loader);
  }
  void handle(bridge::DeleteInstance& c) { delete_instance(state, events, c.handle); }
  void handle(bridge::AddBackend& c) { add_backend(state, events, task_sender, c.url); }
  void handle(bridge::RemoveBackend& c) { remove_backend(state, events, c.url); }
  void handle(bridge::AddOfflineAccount& c) { add_offline_account(state, events, c.nickname); }
  void handle(bridge::RemoveAccount& c) { remove_account(state, events, c.key); }
  void handle(bridge::SelectAccount& c) { select_account(state, events, c.handle, c.account); }
  void handle(bridge::SetAccountOverride& c) {
    set_account_override(state, events, c.handle, c.account);
  }
  void handle(bridge::SaveLauncherSettings& c) { apply_launcher_settings(state, events, c); }
  void handle(bridge::SetMemoryOverride& c) {
    set_memory_override(state, events, c.handle, c.memory_mb);
  }
  void handle(bridge::SetJvmOptions& c) {
    set_jvm_options(state, events, c.handle, std::move(c.options));
  }
  void handle(bridge::SetGcPreset& c) { set_gc_preset(state, events, c.handle, c.preset); }
  void handle(bridge::SetJavaPath& c) { set_java_path(state, events, c.handle, c.path); }
  void handle(bridge::SetNativeGlfw& c) { set_native_glfw(state, events, c.handle, c.enabled); }
  void handle(bridge::SetOptionalMods& c) {
    set_optional_mods(state, events, c.handle, c.set_id, c.enabled);
  }
  void handle(bridge::ProceedFromUpdate&) { proceed_from_update(events); }
  void handle(bridge::DeleteAllLauncherData&) {
    delete_all_launcher_data(state, events, *options.restarter);
  }
  // Gathers what the job handlers need from this run, anew for each call. The agent is a pointer
  // into the options, null when none was set, so it is valid only as long as they are.
  JobContext jobs() const {
    return {.endpoints = options.endpoints,
            .opener = options.link_opener,
            .events = events,
            .task_sender = task_sender,
            .java_options = options.java_options,
            .agent = options.agent ? &*options.agent : nullptr};
  }
  void handle(bridge::Launch& launch) {
    handle_launch_command(state, std::move(launch.handle), std::move(launch.account), false,
                          std::nullopt, jobs());
    // Publishes whatever the handler did with the command. Kill and Cancel have no such step here:
    // their handlers get the event sender instead.
    publish_backend_state(state, events);
  }
  void handle(bridge::Install& install) {
    // The mode is reduced to a flag: InstallMode::Install gives true and every other mode false.
    handle_install_command(state, std::move(install.handle),
                           install.mode == bridge::InstallMode::Install, install.force, jobs());
    publish_backend_state(state, events);
  }
  void handle(bridge::Kill& kill) { handle_kill_command(state, std::move(kill.handle), events); }
  void handle(bridge::Cancel& cancel) {
    handle_cancel_command(state, std::move(cancel.handle), events);
  }
  void handle(bridge::CreateLocalInstance& create) {
    handle_create_local_command(state, std::move(create.name), std::move(create.game_version),
                                create.loader, std::move(create.loader_version), jobs());
    publish_backend_state(state, events);
  }
  void handle(bridge::RetryLocalCreate& retry) {
    handle_retry_local_create_command(state, std::move(retry.handle), jobs());
    publish_backend_state(state, events);
  }
  void handle(bridge::ResolveJava& resolve) {
    handle_resolve_java_command(state, std::move(resolve.handle), jobs());
  }
  void handle(bridge::SetLaunchAfterInstall& set) {
    set_launch_after_install(state, set.handle, set.enabled, events);
  }
  void handle(bridge::AddAccount& add) {
    handle_add_account_command(state, std::move(add.provider), jobs());
  }
  void handle(bridge::CancelAuth&) { handle_cancel_auth_command(state, events); }

  void handle(CatalogFetched& fetched) { apply_fetched_catalog(state, std::move(fetched), events); }
  void handle(TaskProgress& progress) {
    forward_instance_progress(state, std::move(progress), events);
  }
  void handle(LaunchStarted& started) { handle_launch_state_message(state, started, events); }
  void handle(JobFinished& finished) { handle_job_finished(state, std::move(finished), jobs()); }
  void handle(AccountRefreshed& refreshed) { handle_account_refreshed(state, refreshed, events); }
  void handle(GameExited& exited) { handle_game_exited(state, std::move(exited), events); }
  void handle(AccountAuthenticated& authenticated) {
    handle_account_authenticated(state, std::move(authenticated), events);
  }
  void handle(AuthEnded&) { end_auth_flow(state, events); }
  void handle(AuthPromptText& prompt) { store_auth_prompt_instance(state, std::move(prompt)); }
  void handle(JavaProvisioned& provisioned) {
    handle_java_provisioned(state, std::move(provisioned), events);
  }
};

// Nothing is loaded or written; the user can only be told and leave the update screen.
std::expected<void, utils::AnyError> serve_newer_data(const utils::Url& home_server,
                                                      bridge::CommandReceiver commands,
                                                      bridge::EventSender events,
                                                      std::stop_token stop) {
  // The stored settings are not read on this path, so the system's language is taken instead. It
  // has to be set before the notice below picks its text.
  utils::set_language_code(utils::detect_system_language());
  // The user can still be offered the update that reads these data.
  if (auto client = utils::http::Client::build()) {
    // There is no BackendState here to borrow an HTTP client from, so one is built for this check
    // alone.
    check_launcher_update(std::move(*client), events, {.home_server = home_server});
  } else {
    // Without a client only the update offer is lost; the notice and the wait for commands go on.
    log::warn(kLogTarget, "Cannot check for a launcher update: {}", client.error().message());
  }
  bridge::send_backend_event(events,
                             bridge::Notify{kNewerData.str(), bridge::NotificationLevel::Error});
  while (true) {
    // An empty result means that the channel is closed or a stop was requested. Commands other
    // than the one below are taken and dropped, so the queue does not fill up with them.
    auto command = commands.recv(stop);
    if (!command) break;
    // The one command that does something here: otherwise a failed update screen could never
    // be left.
    if (std::holds_alternative<bridge::ProceedFromUpdate>(*command)) {
      bridge::send_backend_event(events, bridge::UpdateStatus{bridge::UpdateState::Idle{}});
    }
  }
  events = {};
  commands.close();
  return {};
}

}  // namespace

// The steps build on each other: the format check decides whether anything may be loaded, the load
// provides the HTTP client for the update check, and the task channel must exist before the local
// instances are reloaded, as that call gets its sender. Every return before the loop starts goes
// through failed_start or serve_newer_data.
std::expected<void, utils::AnyError> run_backend(std::filesystem::path data_dir,
                                                 BackendOptions options,
                                                 bridge::CommandReceiver commands,
                                                 bridge::EventSender events, std::stop_token stop) {
  // The interface would otherwise wait for the backend for ever: it is told why, then the
  // channel ends.
  auto failed_start = [&](utils::AnyError error) -> std::expected<void, utils::AnyError> {
    // The text is made from the error before the error is moved into the result. The lambda works
    // on this function's own channel ends, so it must not be called after they have been moved
    // away.
    bridge::send_backend_event(events, bridge::BackendStopped{utils::error_with_causes(error)});
    events = {};
    commands.close();
    return std::unexpected(std::move(error));
  };
  // Must come before the load, because the start-up read of the settings may write to the
  // directory, and newer data has to stay as it is.
  auto format = check_data_format(data_dir);
  if (!format) return failed_start(utils::AnyError(std::move(format).error()));
  if (*format == DataFormat::Newer) {
    // Both channel ends are given away here, so nothing after this may use them on this path.
    return serve_newer_data(options.endpoints.home_server, std::move(commands), std::move(events),
                            stop);
  }
  auto loaded = load_backend_state(std::move(data_dir), options.endpoints);
  if (!loaded) return failed_start(std::move(loaded).error());
  // Held in an optional so that the shutdown can destroy the state at a chosen point, before the
  // channels to the interface are released.
  std::optional<BackendState> state(std::move(*loaded));
  // Both defaults must be in place before the loop is set up: LoopSelect is given the clock, and
  // the wipe command dereferences the restarter without a check. The link opener may stay null and
  // is handed on that way.
  if (!options.clock) options.clock = steady_loop_clock();
  if (!options.restarter) options.restarter = std::make_shared<utils::platform::ProcessRestarter>();

  auto [task_sender, task_receiver] = utils::runtime::channel<BackendTaskMessage>();
  UpdateConfig update{.home_server = options.endpoints.home_server};
  // Without a key in the options, the one UpdateConfig starts with stays in force.
  if (options.update_key) update.public_key_pem = *options.update_key;
  check_launcher_update(*state->http_client, events, std::move(update));
  publish_backend_state(*state, events);
  for (auto& notice : state->startup_notices) {
    bridge::send_backend_event(events, bridge::Notify{std::move(notice.text), notice.level});
  }
  // The texts were moved out above, so the entries left are hollow and must not be shown again.
  state->startup_notices.clear();
  reload_local_instances(*state, task_sender, events);

  // An optional, because it is built over the two receivers and has to be gone before they are
  // closed.
  std::optional<LoopSelect<bridge::UiCommand, BackendTaskMessage>> select;
  select.emplace(commands, task_receiver, options.clock, options.tick_period,
                 std::random_device{}());
  Loop loop{*state, options, task_sender, events};
  while (true) {
    auto item = select->next(stop);
    if (!item) {
      // A stop request returns at once, without BackendStopped, and leaves the release to the
      // destructors. Any other end goes on to the orderly shutdown below.
      if (item.error() == LoopEnd::Stopped) return {};
      break;
    }
    // The item is moved in, so commands and messages reach the by-value overloads of Loop without
    // a copy of their contents.
    std::visit(loop, std::move(*item));
  }

  // Running tasks are not stopped: they hold what they need, and a game outlives the launcher
  // (its watcher takes a dropped kill switch for no request).
  bridge::send_backend_event(events, bridge::BackendStopped{});
  // From here on the order matters: the selector goes before the receivers it reads from, and the
  // state before the interface can see its channels end. The Loop object still refers to the
  // state, but is not called again.
  select.reset();
  task_receiver.close();
  // Drops only this function's sender. Tasks still running have copies of their own, as the
  // catalog fetch does, and nobody receives what they send from now on.
  task_sender = {};
  state.reset();
  events = {};
  commands.close();
  return {};
}

}  // namespace tarvin::backend
