#pragma once

// What the command palette lists and what each entry does: play every playable instance, open any
// instance, the four fixed pages, refresh, and create a local instance.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"

namespace tarvin::frontend {

struct PaletteEntry {
  std::string label;
  std::string_view icon;  // an asset path, "icons/play.svg"
  std::vector<std::string> keywords;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

namespace palette_action {
struct Launch {
  std::string handle;
  friend bool operator==(const Launch&, const Launch&) = default;
};
struct OpenPage {
  Page page;
  friend bool operator==(const OpenPage&, const OpenPage&) = default;
};
struct Refresh {
  friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct CreateLocalInstance {
  friend bool operator==(const CreateLocalInstance&, const CreateLocalInstance&) = default;
};
}  // namespace palette_action

using PaletteAction = std::variant<palette_action::Launch, palette_action::OpenPage,
                                   palette_action::Refresh, palette_action::CreateLocalInstance>;

// Entry i is carried out by action i. Built once per opening and shared read-only.
struct PaletteList {
  std::vector<PaletteEntry> entries;
  std::vector<PaletteAction> actions;
};

// Installed, outdated while offline, failed to launch, unlisted; and a launcher-update entry once
// its files are there.
bool has_play_entry(const bridge::InstanceView& instance);

// Play entries in list order, then an entry per instance, then the pages, Refresh and Create local
// instance; labels in the current language.
std::shared_ptr<const PaletteList> build_palette_list(
    std::span<const bridge::InstanceView> instances);

// Why the palette does not open: another dialog, the create-local dialog, or a sign-in prompt.
bool palette_may_open(const MainViewState& state, bool any_dialog_open, bool sign_in_prompt_held);

}  // namespace tarvin::frontend
