/*
 * Answers the dialog's questions from a copied snapshot and the current form, without touching
 * widgets or keeping state between calls. The status text is the central gate: the command is
 * built only when there is no status, so the message shown and the ability to create cannot
 * disagree for the same inputs. Loader lists are judged only after checking that they belong to
 * the chosen game version and loader.
 */
#include "frontend/dialogs/create_local/create_local_rules.hpp"

#include <unordered_set>

#include "utils/files/instance_folder_name.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::LoaderKind;

// A snapshot may still describe the request for an earlier choice, so both halves of the pair must
// agree. Before the first request there is no game version to compare, and the result is false.
bool request_matches(const LocalCreateSnapshot& lists, const std::string& game_version,
                     LoaderKind loader) {
  return lists.loader_versions_for && *lists.loader_versions_for == game_version &&
         lists.loader_versions_loader == loader;
}

}  // namespace

std::string_view loader_display_name(LoaderKind loader) noexcept {
  switch (loader) {
    case LoaderKind::Vanilla: return "Vanilla";
    case LoaderKind::Fabric: return "Fabric";
    case LoaderKind::Forge: return "Forge";
    case LoaderKind::NeoForge: return "NeoForge";
  }
  // Reached only for a value outside the listed enumerators; with no default case, compilers can
  // still warn when a new one is left out.
  return "Vanilla";
}

std::vector<std::string> game_version_items(std::span<const bridge::GameVersion> versions,
                                            bool show_snapshots) {
  std::vector<std::string> ids;
  ids.reserve(versions.size());
  for (const bridge::GameVersion& version : versions) {
    if (!show_snapshots && version.type == "snapshot") continue;
    ids.push_back(version.id);
  }
  return ids;
}

bool needs_loader_request(LoaderKind loader, const std::optional<std::string>& chosen,
                          const LocalCreateSnapshot& lists) {
  if (loader == LoaderKind::Vanilla || !chosen) return false;
  // An empty list that is neither loading nor failed counts as unsettled, so the same pair is
  // requested again. A failed request is settled: with "1.20.1" and Fabric already asked for and
  // an error stored, the result is false and a refresh does not retry by itself.
  const bool settled = lists.loader_versions_loading || !lists.loader_versions->empty() ||
                       lists.loader_versions_error.has_value();
  return !(request_matches(lists, *chosen, loader) && settled);
}

std::optional<std::string> local_create_status_text(const CreateLocalForm& form,
                                                    const LocalCreateSnapshot& lists) {
  // The checks run in order and the first obstacle wins, so a blank name hides a failed version
  // list.
  if (utils::trim_white_space(form.name).empty()) {
    return utils::Tr{"Имя инстанса не может быть пустым", "Instance name cannot be empty"}.str();
  }
  if (!form.game_version) {
    return utils::Tr{"Выберите версию Minecraft", "Select a Minecraft version"}.str();
  }
  if (lists.game_versions_loading) {
    return utils::Tr{"Загрузка версий игры...", "Loading game versions..."}.str();
  }
  if (lists.game_versions_error) {
    return utils::Tr{"Не удалось загрузить версии игры", "Failed to load game versions"}.str();
  }
  if (form.loader == LoaderKind::Vanilla) return std::nullopt;
  const bool needs_version =
      form.loader == LoaderKind::Forge || form.loader == LoaderKind::NeoForge;
  // This comes before the loading check, so Forge without a version reports the missing version
  // even while its list loads. Fabric may pass with none.
  if (needs_version && !form.loader_version) {
    return utils::Tr{"Для Forge и NeoForge нужна версия загрузчика",
                     "Loader version is required for Forge and NeoForge"}
        .str();
  }
  // Loading or an error left from another pair must not block this choice. The game version is
  // known to be present here because its absence returned earlier.
  const bool matches = request_matches(lists, *form.game_version, form.loader);
  if (matches && lists.loader_versions_loading) {
    return utils::Tr{"Загрузка версий загрузчика...", "Loading loader versions..."}.str();
  }
  if (matches && lists.loader_versions_error) {
    return utils::Tr{"Не удалось загрузить версии загрузчика", "Failed to load loader versions"}
        .str();
  }
  return std::nullopt;
}

bool create_enabled(const std::optional<std::string>& status, const LocalCreateSnapshot& lists) {
  return !status && !lists.game_versions_loading && !lists.game_versions_error;
}

std::optional<bridge::CreateLocalInstance> create_local_command(const CreateLocalForm& form,
                                                                const LocalCreateSnapshot& lists) {
  // The status is worked out again here, so a call made while Create is disabled still yields no
  // command.
  if (local_create_status_text(form, lists) || !form.game_version) return std::nullopt;
  return bridge::CreateLocalInstance{
      .loader = form.loader,
      .loader_version = form.loader_version,
      .name = std::string(utils::trim_white_space(form.name)),
      .game_version = *form.game_version,
  };
}

std::optional<std::string> folder_preview(std::string_view name,
                                          std::span<const bridge::InstanceView> instances) {
  const std::string_view trimmed = utils::trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  std::unordered_set<std::string> taken;
  for (const bridge::InstanceView& instance : instances) taken.insert(instance.folder_name);
  return utils::unique_instance_folder_name(trimmed, taken);
}

}  // namespace tarvin::frontend
