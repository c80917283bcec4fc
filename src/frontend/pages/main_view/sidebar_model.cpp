/*
 * Turns the page state and the lists of instances, backends and accounts into the plain data that
 * the sidebar draws. Nothing is kept between calls: the counts, active flags and texts are worked
 * out anew from the arguments. The shown page and library filter decide which item is active, and
 * each item carries the target that a click on it leads to.
 */
#include "frontend/pages/main_view/sidebar_model.hpp"

#include <algorithm>

#include "frontend/labels.hpp"
#include "frontend/pages/main_view/backend_labels.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {

// Returns a pointer into the caller's array, valid only while that array lives. With no account
// marked the front one is taken, so null means an empty list.
const bridge::AccountView* footer_account(std::span<const bridge::AccountView> accounts) {
  const auto marked = std::ranges::find_if(accounts, &bridge::AccountView::is_first);
  if (marked != accounts.end()) return &*marked;
  return accounts.empty() ? nullptr : &accounts.front();
}

SidebarModel sidebar_model(const MainViewState& state,
                           std::span<const bridge::InstanceView> instances,
                           std::span<const bridge::BackendView> backends,
                           std::span<const bridge::AccountView> accounts) {
  SidebarModel model;
  const auto labels = backend_display_labels(backends);
  model.refreshing = std::ranges::any_of(backends, [](const bridge::BackendView& backend) {
    return std::holds_alternative<bridge::BackendFetchStatus::Refreshing>(backend.status);
  });
  const PageKind shown = state.page.kind();
  // An opened instance still counts as the library, so the filter it was reached through stays
  // highlighted.
  const bool library_shown = shown == PageKind::Library || shown == PageKind::Instance;
  const auto filter_active = [&](const LibraryFilter& filter) {
    return library_shown && state.library_filter == filter;
  };

  const LibraryFilter all = library_filter::All{};
  // This count is the total, not the sum of the items below. With 5 instances, 1 local, 2 on a
  // listed backend and 2 on an unlisted one, the items show 5, 2 and 1.
  model.library.push_back({"sidebar-all",
                           utils::Tr{"Все инстансы", "All instances"}.str(),
                           "icons/layout-grid.svg",
                           filter_active(all),
                           instances.size(),
                           std::nullopt,
                           {all, page::Library{}}});
  for (const auto& backend : backends) {
    const std::string& url = backend.url.href();
    const LibraryFilter filter = library_filter::Backend{url};
    const auto count = std::ranges::count_if(instances, [&](const bridge::InstanceView& view) {
      return view.backend_url && view.backend_url->href() == url;
    });
    // The URL makes the id differ between backends and stay the same from one model to the next,
    // which the sidebar needs to reuse the item.
    model.library.push_back({"sidebar-backend-" + url,
                             backend_label_in(labels, backend.url),
                             "icons/globe.svg",
                             filter_active(filter),
                             static_cast<std::size_t>(count),
                             backend.status,
                             {filter, page::Library{}}});
  }
  const LibraryFilter local = library_filter::Local{};
  const auto local_count = std::ranges::count_if(
      instances, [](const bridge::InstanceView& view) { return !view.backend_url; });
  model.library.push_back({"sidebar-local",
                           texts::kLocal.str(),
                           "icons/hard-drive.svg",
                           filter_active(local),
                           static_cast<std::size_t>(local_count),
                           std::nullopt,
                           {local, page::Library{}}});

  // Manage targets have no filter, so opening one of these pages leaves the library filter as it
  // was.
  model.manage.push_back({"sidebar-backends",
                          texts::kBackends.str(),
                          "icons/network.svg",
                          shown == PageKind::Backends,
                          std::nullopt,
                          std::nullopt,
                          {std::nullopt, page::Backends{}}});
  model.manage.push_back({"sidebar-settings",
                          texts::kSettings.str(),
                          "icons/settings.svg",
                          shown == PageKind::Settings,
                          std::nullopt,
                          std::nullopt,
                          {std::nullopt, page::Settings{}}});

  // The account pointer is used only here; the model gets its own strings.
  if (const auto* account = footer_account(accounts)) {
    model.account_title = account->user_info.username;
    model.account_subtitle = provider_short_label(account->provider);
  } else {
    model.account_title = texts::kAccounts.str();
    model.account_subtitle = utils::Tr{"Нет аккаунтов", "No accounts"}.str();
  }
  model.account_active = shown == PageKind::Accounts;
  return model;
}

}  // namespace tarvin::frontend
