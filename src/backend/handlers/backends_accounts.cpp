/*
 * Carries out the user's changes to the list of catalogs, to the stored accounts and to the
 * account an instance uses. The backend commands edit the settings and catalogs in memory and then
 * write the settings file, the account commands work on the stored accounts through auth, and the
 * two per-instance choices go through change_instance_settings into that instance's own settings.
 * A request that fails a check sends a warning and returns before anything is written. The
 * functions share BackendState without taking a lock, so they rely on running one after another in
 * the run loop.
 */
#include "backend/handlers/backends_accounts.hpp"

#include <algorithm>

#include "auth/storage.hpp"
#include "backend/account_snapshot.hpp"
#include "backend/catalog/catalog.hpp"
#include "backend/handlers/instance_settings.hpp"
#include "backend/handlers/notify.hpp"
#include "backend/instance_snapshot.hpp"
#include "backend/publish.hpp"
#include "backend/run_loop.hpp"
#include "backend/run_loop_handlers.hpp"
#include "backend/settings_file.hpp"
#include "utils/error_chain.hpp"
#include "utils/log.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

// The texts that end in a colon and a space are sent together with the error's own message; the
// complete sentences are sent with an empty detail.
constexpr utils::Tr kAddBackendFailed{.ru = "Не удалось добавить адрес бэкенда: ",
                                      .en = "Failed to add backend URL: "};
constexpr utils::Tr kRemoveBackendFailed{.ru = "Не удалось удалить адрес бэкенда: ",
                                         .en = "Failed to remove backend URL: "};
constexpr utils::Tr kEmptyNickname{.ru = "Ник офлайн-аккаунта не может быть пустым",
                                   .en = "Offline nickname cannot be empty"};
constexpr utils::Tr kOfflineFailed{.ru = "Не удалось сохранить офлайн-аккаунт: ",
                                   .en = "Failed to save offline account: "};
constexpr utils::Tr kRemoveAccountFailed{.ru = "Не удалось удалить аккаунт: ",
                                         .en = "Failed to remove account: "};
// This refusal and the next mirror each other: an account of the required provider belongs in the
// selection, one of another provider in the override.
constexpr utils::Tr kWrongProvider{
    .ru = "Выбранный аккаунт должен соответствовать провайдеру инстанса",
    .en = "Selected account must match the instance auth provider"};
constexpr utils::Tr kUseSelection{
    .ru = "Для аккаунтов требуемого провайдера используйте выбор аккаунта",
    .en = "Use Account selection for accounts from the required provider"};
constexpr utils::Tr kSelectFailed{.ru = "Не удалось сохранить выбранный аккаунт: ",
                                  .en = "Failed to save selected account: "};
constexpr utils::Tr kOverrideFailed{.ru = "Не удалось сохранить замену аккаунта: ",
                                    .en = "Failed to save account override: "};

// Compares the serialized text of the addresses, which is also what remove_backend passes on, so
// both commands agree on when two URLs are the same.
bool is_listed(const BackendState& state, const utils::Url& url) {
  return std::ranges::any_of(state.settings.backend_urls,
                             [&](const utils::Url& listed) { return listed.href() == url.href(); });
}

// Whether the account with `key` is of the provider `required`; an unknown account is not.
bool is_of_provider(const BackendState& state, const instance::AuthProviderConfig& required,
                    const utils::AccountKey& key) {
  // The callers use a false result in opposite ways: select_account refuses the account, while
  // set_account_override goes on with it.
  auto provider = account_provider_config(state, key);
  return provider && *provider == required;
}

// Clears the key where instances chose it, in list order; the first failure stops the walk.
std::expected<void, utils::AnyError> clear_account_references(const BackendState& state,
                                                              const utils::AccountKey& key) {
  // The choices are read from each instance's stored settings, since the local instance list only
  // supplies the folder names.
  for (const auto& local : state.local_instances) {
    auto dir = instance::instance_dir_path(state.data_dir, local.folder_name);
    if (!dir) return std::unexpected(std::move(dir.error()));
    auto settings = instance::load_instance_user_settings(*dir);
    if (!settings) return std::unexpected(std::move(settings.error()));
    bool changed = false;
    // One instance can hold the key in either field or in both. An empty optional never equals a
    // key, so an unset choice does not count as a change.
    for (auto* choice : {&settings->selected_account, &settings->account_override}) {
      if (*choice == key) {
        choice->reset();
        changed = true;
      }
    }
    if (!changed) continue;
    // With instances A, B and C where only B holds the key, B's settings are the only ones
    // written. If that save fails, C is not examined and a reference there would remain.
    if (auto saved = instance::save_instance_user_settings(*dir, *settings); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return {};
}

}  // namespace

// Puts the new entry in place and saves the list before the fetch starts; the fetch reports its
// outcome later through `task_sender`.
void add_backend(BackendState& state, const bridge::EventSender& events,
                 const TaskMessageSender& task_sender, const utils::Url& url) {
  if (is_listed(state, url)) {
    // Nothing is saved and no second fetch starts; the publish only shows the current state again.
    publish_backend_state(state, events);
    return;
  }
  state.settings.backend_urls.push_back(url);
  // An entry kept by an earlier removal is replaced: its catalog is fetched afresh.
  state.catalogs.erase(url);
  // A map's emplace leaves an existing entry as it is, so the erase before it is what guarantees
  // an empty CatalogState here.
  state.catalogs.emplace(url, CatalogState{});
  // A failure returns before the fetch, so no catalog is requested for a URL that was not written
  // to the settings.
  if (auto saved = save_launcher_settings(state.data_dir, state.settings); !saved) {
    log::error(kLogTarget, "Failed to add backend URL {}: {}", url.href(),
               utils::error_with_causes(saved.error()));
    notify(events, kAddBackendFailed, saved.error().message(), bridge::NotificationLevel::Error);
    return;
  }
  // Shows the new backend at once with its empty catalog, without waiting for the fetch.
  publish_backend_state(state, events);
  spawn_catalog_fetch(state, url, task_sender);
  // Published again so that what starting the fetch changes in the state is shown as well.
  publish_backend_state(state, events);
}

// Takes the URL off the list in any case; the catalog and its cache file go only when no local
// instance needs them.
void remove_backend(BackendState& state, const bridge::EventSender& events, const utils::Url& url) {
  remove_backend_url(state.settings, url.href());
  // Its instances that are installed or being installed keep their catalog.
  if (!backend_in_use(state, url)) {
    state.catalogs.erase(url);
    // Going through CatalogCache rather than deleting the file directly matters: a save already
    // queued for this backend then writes nothing and cannot bring the file back. A failure is
    // only logged, and the removal of the URL goes on.
    if (auto removed = state.catalog_cache.remove(state.data_dir, url); !removed) {
      log::warn(kLogTarget, "Failed to delete cached manifest for {}: {}", url.href(),
                utils::error_with_causes(removed.error()));
    }
  }
  if (auto saved = save_launcher_settings(state.data_dir, state.settings); !saved) {
    log::error(kLogTarget, "Failed to remove backend URL {}: {}", url.href(),
               utils::error_with_causes(saved.error()));
    notify(events, kRemoveBackendFailed, saved.error().message(), bridge::NotificationLevel::Error);
    return;
  }
  publish_backend_state(state, events);
}

void add_offline_account(BackendState& state, const bridge::EventSender& events,
                         std::string_view nickname) {
  // A view into `nickname`, not a copy: "  Alex " gives "Alex", and a text of spaces alone gives
  // an empty view.
  const std::string_view trimmed = utils::trim_white_space(nickname);
  if (trimmed.empty()) {
    notify(events, kEmptyNickname, {}, bridge::NotificationLevel::Warning);
    return;
  }
  auth::OfflineAccount account = auth::make_offline_account(trimmed);
  // Known before the save, so that a failed save can name it.
  const utils::Uuid provider_id =
      auth::ensure_auth_provider_id(state.accounts.data, account.config);
  // The log line names the nickname on success, but the provider's id on failure.
  if (auto stored = auth::upsert_account(state.accounts, account.config, account.data)) {
    log::info(kLogTarget, "Added offline account {}", trimmed);
  } else {
    log::error(kLogTarget, "Failed to save offline account {}: {}", provider_id.to_string(),
               utils::error_with_causes(stored.error()));
    notify(events, kOfflineFailed, stored.error().message(), bridge::NotificationLevel::Error);
  }
  // Reached after a failed save too, so the interface shows the accounts as they now are in
  // memory.
  publish_backend_state(state, events);
}

// Works in two steps with different weight: a failure to remove the account ends the command with
// a notice, while a failure to clear the references is only logged, as the account itself is
// already gone.
void remove_account(BackendState& state, const bridge::EventSender& events,
                    const utils::AccountKey& key) {
  const std::string provider_id = key.provider_id.to_string();
  if (auto removed = auth::remove_account(state.accounts, key); !removed) {
    log::error(kLogTarget, "Failed to remove account {}: {}", provider_id,
               utils::error_with_causes(removed.error()));
    notify(events, kRemoveAccountFailed, removed.error().message(),
           bridge::NotificationLevel::Error);
    publish_backend_state(state, events);
    return;
  }
  // Must follow the removal: if it ran first and the removal then failed, instances would have
  // lost their choice of an account that still exists.
  if (auto cleared = clear_account_references(state, key); !cleared) {
    log::warn(kLogTarget, "Failed to clear instance account references for {}: {}", provider_id,
              utils::error_with_causes(cleared.error()));
  }
  log::info(kLogTarget, "Account removed: {}", provider_id);
  publish_backend_state(state, events);
}

// An empty `account` clears the choice and skips the provider check, so clearing is not refused on
// account of the provider.
void select_account(BackendState& state, const bridge::EventSender& events, std::string_view handle,
                    const std::optional<utils::AccountKey>& account) {
  if (account) {
    // Empty when the instance requires no provider; then an account of any provider can be chosen.
    auto required = instance_auth_backend(state, handle);
    if (required && !is_of_provider(state, *required, *account)) {
      notify(events, kWrongProvider, {}, bridge::NotificationLevel::Warning);
      return;
    }
  }
  // For a handle known only from a catalog, this first stores a local instance to hold the
  // settings.
  auto saved = change_instance_settings(state, handle, [&](instance::InstanceUserSettings& s) {
    s.selected_account = account;
    if (account) s.account_override.reset();
  });
  if (!saved) {
    log::error(kLogTarget, "Failed to save selected account for instance {}: {}", handle,
               utils::error_with_causes(saved.error()));
    notify(events, kSelectFailed, saved.error().message(), bridge::NotificationLevel::Error);
  }
  // Published after a failure as well, since a local instance may already have been created before
  // the step that failed.
  publish_backend_state(state, events);
}

// The check is the reverse of the one in select_account, so the condition has no negation. An
// empty `account` removes the override without a check.
void set_account_override(BackendState& state, const bridge::EventSender& events,
                          std::string_view handle,
                          const std::optional<utils::AccountKey>& account) {
  if (account) {
    auto required = instance_auth_backend(state, handle);
    if (required && is_of_provider(state, *required, *account)) {
      notify(events, kUseSelection, {}, bridge::NotificationLevel::Warning);
      return;
    }
  }
  // Only the override is assigned; the selected account stays as it was, so removing the override
  // later leaves that choice in place.
  auto saved = change_instance_settings(
      state, handle, [&](instance::InstanceUserSettings& s) { s.account_override = account; });
  if (!saved) {
    log::error(kLogTarget, "Failed to save account override for instance {}: {}", handle,
               utils::error_with_causes(saved.error()));
    notify(events, kOverrideFailed, saved.error().message(), bridge::NotificationLevel::Error);
  }
  publish_backend_state(state, events);
}

}  // namespace tarvin::backend
