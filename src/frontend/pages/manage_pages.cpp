/*
 * Builds the accounts, backends and settings pages from the main view's context, with the accounts
 * page also given its offline nickname input.
 */
#include "frontend/pages/manage_pages.hpp"

#include <QLineEdit>

#include "frontend/pages/accounts_page.hpp"
#include "frontend/pages/backends_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/settings_page.hpp"

namespace tarvin::frontend {

QWidget* make_accounts_page(InstancesPage& main_view) {
  return new AccountsPage(main_view.context(), main_view.offline_nickname_input());
}

QWidget* make_backends_page(InstancesPage& main_view) {
  return new BackendsPage(main_view.context());
}

// No parent is passed, so the caller has to place or delete the page.
QWidget* make_settings_page(InstancesPage& main_view) {
  return new SettingsPage(main_view.context());
}

}  // namespace tarvin::frontend
