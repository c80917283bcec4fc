/*
 * Turns the instance list into the palette's rows and the actions behind them, and decides when
 * the palette may open. build_palette_list fills two parallel vectors, first from the instances
 * and then from a fixed table, so each push to entries needs its push to actions at the same step.
 * The actions carry copies of handles, not pointers to the instances.
 */
#include "frontend/pages/main_view/palette_entries.hpp"

#include <fmt/format.h>

#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::InstanceStatus;

struct FixedEntry {
  utils::Tr label;
  std::string_view icon;
  PaletteAction action;
};

}  // namespace

bool has_play_entry(const bridge::InstanceView& instance) {
  const auto& status = instance.status;
  // This status alone does not tell whether the game can start, so the installed flag decides.
  if (std::holds_alternative<InstanceStatus::UpdateLauncher>(status)) return instance.installed;
  return std::holds_alternative<InstanceStatus::Installed>(status) ||
         std::holds_alternative<InstanceStatus::OutdatedOffline>(status) ||
         std::holds_alternative<InstanceStatus::LaunchFailed>(status) ||
         std::holds_alternative<InstanceStatus::Unlisted>(status);
}

std::shared_ptr<const PaletteList> build_palette_list(
    std::span<const bridge::InstanceView> instances) {
  auto list = std::make_shared<PaletteList>();
  // The format string depends on the language and is known only at run time, hence fmt::runtime
  // below; both texts need their one {} placeholder.
  const utils::Tr play{"Играть: {}", "Play {}"};
  for (const auto& instance : instances) {
    if (!has_play_entry(instance)) continue;
    list->entries.push_back({fmt::format(fmt::runtime(play.text()), instance.display_name),
                             "icons/play.svg",
                             {instance.folder_name}});
    list->actions.emplace_back(palette_action::Launch{instance.handle});
  }
  // A second pass, so a playable instance gets two entries: two instances with one playable give
  // one play entry, then two page entries.
  for (const auto& instance : instances) {
    list->entries.push_back({instance.display_name, "icons/box.svg", {instance.folder_name}});
    list->actions.emplace_back(palette_action::OpenPage{page::Instance{instance.handle}});
  }
  const FixedEntry fixed[] = {
      {{"Библиотека", "Library"},
       "icons/layout-grid.svg",
       palette_action::OpenPage{page::Library{}}},
      {texts::kAccounts, "icons/users.svg", palette_action::OpenPage{page::Accounts{}}},
      {texts::kBackends, "icons/network.svg", palette_action::OpenPage{page::Backends{}}},
      {texts::kSettings, "icons/settings.svg", palette_action::OpenPage{page::Settings{}}},
      {texts::kRefresh, "icons/refresh-cw.svg", palette_action::Refresh{}},
      {{"Создать локальный инстанс", "Create local instance"},
       "icons/plus.svg",
       palette_action::CreateLocalInstance{}},
  };
  for (const FixedEntry& entry : fixed) {
    // str() is taken at build time, so a list already built keeps the language it was built in.
    list->entries.push_back({entry.label.str(), entry.icon, {}});
    list->actions.push_back(entry.action);
  }
  return list;
}

bool palette_may_open(const MainViewState& state, bool any_dialog_open, bool sign_in_prompt_held) {
  return !any_dialog_open && !state.create_local_open && !sign_in_prompt_held;
}

}  // namespace tarvin::frontend
