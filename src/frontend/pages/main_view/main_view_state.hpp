#pragma once

// The main view's own state, which the backend does not mirror (the page shown, the library
// filter, the palette and dialog flags), and the rules that keep it in step with the entities.
// Plain values and functions; the widgets only render them and forward clicks.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>

#include "bridge/loader_kind.hpp"
#include "bridge/views.hpp"

namespace tarvin::frontend {

namespace page {
struct Library {
  friend bool operator==(const Library&, const Library&) = default;
};
struct Instance {
  std::string handle;
  friend bool operator==(const Instance&, const Instance&) = default;
};
struct Accounts {
  friend bool operator==(const Accounts&, const Accounts&) = default;
};
struct Backends {
  friend bool operator==(const Backends&, const Backends&) = default;
};
struct Settings {
  friend bool operator==(const Settings&, const Settings&) = default;
};
}  // namespace page

// The page kinds, numbered as the alternatives of Page (see page_table.hpp).
enum class PageKind : std::uint8_t { Library = 0, Instance, Accounts, Backends, Settings };

struct Page
    : std::variant<page::Library, page::Instance, page::Accounts, page::Backends, page::Settings> {
  using variant::variant;
  PageKind kind() const noexcept { return static_cast<PageKind>(index()); }
  // The instance page's handle, or null on any other page.
  const std::string* instance_handle() const noexcept {
    const auto* instance = std::get_if<page::Instance>(this);
    return instance ? &instance->handle : nullptr;
  }
  friend bool operator==(const Page& a, const Page& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

namespace library_filter {
struct All {
  friend bool operator==(const All&, const All&) = default;
};
struct Backend {
  std::string manifest_url;  // the URL's text
  friend bool operator==(const Backend&, const Backend&) = default;
};
struct Local {
  friend bool operator==(const Local&, const Local&) = default;
};
}  // namespace library_filter

struct LibraryFilter
    : std::variant<library_filter::All, library_filter::Backend, library_filter::Local> {
  using variant::variant;
  friend bool operator==(const LibraryFilter& a, const LibraryFilter& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// Whether the library shows `instance` under `filter`.
bool filter_fits(const LibraryFilter& filter, const bridge::InstanceView& instance);

// The instance page's tabs, in the order they show.
enum class InstanceTab : std::uint8_t { Overview, OptionalMods, JavaMemory, Account, Logs };

struct MainViewState {
  Page page = page::Library{};
  LibraryFilter library_filter = library_filter::All{};
  // Instances whose start minimised the window, so their end brings it back.
  std::unordered_set<std::string> minimized_for;
  bool sidebar_collapsed = false;
  bool create_local_open = false;
  bool show_snapshots = false;
  bool game_versions_changed = false;
  bool loader_versions_changed = false;
  bool palette_open = false;
  bridge::LoaderKind create_loader = bridge::LoaderKind::Vanilla;
  InstanceTab instance_tab = InstanceTab::Overview;
};

// What the window must do after the prologue; each is set only on a change of `minimized_for`.
struct PrologueEffects {
  bool minimise = false;
  bool activate = false;
  friend bool operator==(const PrologueEffects&, const PrologueEffects&) = default;
};

// The bookkeeping at the start of every render: minimise when the first running instance starts
// (with hide-after-launch on), activate when a tracked one stops or goes, then fall back to the
// library and to all instances when the page's instance or the filter's backend is gone.
PrologueEffects run_prologue(MainViewState& state, std::span<const bridge::InstanceView> instances,
                             std::span<const bridge::BackendView> backends,
                             bool hide_window_after_launch);

// Stores `next` as the page. Opening an instance that the filter does not show clears the filter;
// a change of instance (another handle, or from another page) resets the tab to the first and
// returns true, so the caller also drops the log view and refreshes the instance inputs.
bool apply_navigation(MainViewState& state, Page next,
                      std::span<const bridge::InstanceView> instances);

// The first instance with exactly `handle`, or null.
const bridge::InstanceView* find_instance(std::span<const bridge::InstanceView> instances,
                                          std::string_view handle);

// What escape does, the first case that applies.
enum class GoBackCase { CloseCreateLocal, CancelAuth, PassOn, ToLibrary };
GoBackCase go_back_case(const MainViewState& state, bool sign_in_prompt_held);

// Where an instance's Logs tab reads: the launch log and the game folder.
struct InstanceLogPaths {
  std::filesystem::path launch_log;   // <data>/logs/launch-<folder>.log
  std::filesystem::path game_folder;  // <data>/instances/<folder>/minecraft
  friend bool operator==(const InstanceLogPaths&, const InstanceLogPaths&) = default;
};
InstanceLogPaths instance_log_paths(const std::filesystem::path& data_dir,
                                    std::string_view folder_name);

}  // namespace tarvin::frontend
