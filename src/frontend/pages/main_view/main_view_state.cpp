/*
 * Applies the rules that keep a MainViewState in step with the lists of instances and backends
 * passed in, without touching a widget or keeping data of its own. run_prologue and
 * apply_navigation alter the caller's state in place, and their return value tells what is left to
 * do outside it. The page and the filter hold a handle and a URL text rather than pointers, so
 * they can be checked again against a new list each time.
 */
#include "frontend/pages/main_view/main_view_state.hpp"

#include <algorithm>

#include "utils/platform/path_text.hpp"

namespace tarvin::frontend {
namespace {

// Launching counts too, so a tracked instance that is starting again does not bring the window
// back.
bool launching_or_running(const bridge::InstanceStatus& status) {
  return std::holds_alternative<bridge::InstanceStatus::Launching>(status) ||
         std::holds_alternative<bridge::InstanceStatus::Running>(status);
}

}  // namespace

bool filter_fits(const LibraryFilter& filter, const bridge::InstanceView& instance) {
  if (std::holds_alternative<library_filter::Local>(filter)) return !instance.backend_url;
  if (const auto* backend = std::get_if<library_filter::Backend>(&filter)) {
    // An instance without a backend URL fails here before the URL is read.
    return instance.backend_url && instance.backend_url->href() == backend->manifest_url;
  }
  return true;
}

const bridge::InstanceView* find_instance(std::span<const bridge::InstanceView> instances,
                                          std::string_view handle) {
  // The result points into the caller's list and is valid no longer than that list.
  const auto found = std::ranges::find(instances, handle, &bridge::InstanceView::handle);
  return found == instances.end() ? nullptr : &*found;
}

PrologueEffects run_prologue(MainViewState& state, std::span<const bridge::InstanceView> instances,
                             std::span<const bridge::BackendView> backends,
                             bool hide_window_after_launch) {
  PrologueEffects effects;
  if (hide_window_after_launch) {
    const auto running = std::ranges::find_if(instances, [](const bridge::InstanceView& view) {
      return std::holds_alternative<bridge::InstanceStatus::Running>(view.status);
    });
    // insert reports true only for a handle not yet in the set: with one game running, the first
    // call asks to minimise and the following ones do not.
    if (running != instances.end())
      effects.minimise = state.minimized_for.insert(running->handle).second;
  }
  // Runs whatever the setting: a game started with it on still brings the window back.
  const auto removed = std::erase_if(state.minimized_for, [&](const std::string& handle) {
    const auto* view = find_instance(instances, handle);
    return view == nullptr || !launching_or_running(view->status);
  });
  effects.activate = removed > 0;

  if (const auto* handle = state.page.instance_handle()) {
    // The assignment destroys the string that `handle` points to, so it must not be read
    // afterwards.
    if (find_instance(instances, *handle) == nullptr) state.page = page::Library{};
  }
  if (const auto* backend = std::get_if<library_filter::Backend>(&state.library_filter)) {
    const bool listed = std::ranges::any_of(backends, [&](const bridge::BackendView& view) {
      return view.url.href() == backend->manifest_url;
    });
    if (!listed) state.library_filter = library_filter::All{};
  }
  return effects;
}

bool apply_navigation(MainViewState& state, Page next,
                      std::span<const bridge::InstanceView> instances) {
  bool instance_changed = false;
  if (const auto* handle = next.instance_handle()) {
    const auto* current = state.page.instance_handle();
    // Compared while state.page is still the old page: from the library to "a" or from "a" to "b"
    // is a change, from "a" to "a" is not.
    instance_changed = current == nullptr || *current != *handle;
    const auto* view = find_instance(instances, *handle);
    if (view != nullptr && !filter_fits(state.library_filter, *view)) {
      state.library_filter = library_filter::All{};
    }
  }
  // `handle` points into `next`, so its uses must stay above this move.
  state.page = std::move(next);
  if (instance_changed) state.instance_tab = InstanceTab::Overview;
  return instance_changed;
}

GoBackCase go_back_case(const MainViewState& state, bool sign_in_prompt_held) {
  if (state.create_local_open) return GoBackCase::CloseCreateLocal;
  if (sign_in_prompt_held) return GoBackCase::CancelAuth;
  if (state.page.instance_handle() == nullptr) return GoBackCase::PassOn;
  return GoBackCase::ToLibrary;
}

InstanceLogPaths instance_log_paths(const std::filesystem::path& data_dir,
                                    std::string_view folder_name) {
  const std::string folder(folder_name);
  return InstanceLogPaths{
      .launch_log =
          data_dir / "logs" / utils::platform::path_from_utf8("launch-" + folder + ".log"),
      .game_folder = data_dir / "instances" / utils::platform::path_from_utf8(folder) / "minecraft",
  };
}

}  // namespace tarvin::frontend
