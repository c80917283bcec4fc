#pragma once

// What the sidebar shows for one render: the Library group (all instances, each backend, local)
// with counts and status dots, the Manage group, the footer account and the refresh state.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/pages/main_view/main_view_state.hpp"

namespace tarvin::frontend {

// A click sets the filter (when given), then opens the page.
struct SidebarTarget {
  std::optional<LibraryFilter> filter;
  Page page;
  friend bool operator==(const SidebarTarget&, const SidebarTarget&) = default;
};

struct SidebarItem {
  std::string id;  // "sidebar-all", "sidebar-backend-<url>", "sidebar-local", …
  std::string label;
  std::string_view icon;
  bool active = false;
  std::optional<std::size_t> count;
  std::optional<bridge::BackendFetchStatus> status;  // the dot of a backend item
  SidebarTarget target;
  friend bool operator==(const SidebarItem&, const SidebarItem&) = default;
};

struct SidebarModel {
  std::vector<SidebarItem> library;
  std::vector<SidebarItem> manage;
  std::string account_title;
  std::string account_subtitle;
  bool account_active = false;  // the accounts page is shown
  bool refreshing = false;      // some backend is refreshing
};

SidebarModel sidebar_model(const MainViewState& state,
                           std::span<const bridge::InstanceView> instances,
                           std::span<const bridge::BackendView> backends,
                           std::span<const bridge::AccountView> accounts);

// The account the footer shows: the first one (the backend marks it), else none.
const bridge::AccountView* footer_account(std::span<const bridge::AccountView> accounts);

}  // namespace tarvin::frontend
