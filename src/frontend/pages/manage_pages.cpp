#include "frontend/pages/manage_pages.hpp"

#include <QLineEdit>

#include "frontend/pages/accounts_page.hpp"
#include "frontend/pages/backends_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/settings_page.hpp"

namespace tarvin::frontend {

QWidget* make_accounts_page(InstancesPage& main_view) {
  return new AccountsPage(main_view.context(),
                          {.offline_nickname = main_view.offline_nickname_input(),
                           .providers = {.telegram_url = main_view.telegram_url_input(),
                                         .client_id = main_view.client_id_input(),
                                         .client_secret = main_view.client_secret_input(),
                                         .launcher_name = main_view.launcher_name_input()}});
}

QWidget* make_backends_page(InstancesPage& main_view) {
  return new BackendsPage(main_view.context(), main_view.manifest_url_input());
}

QWidget* make_settings_page(InstancesPage& main_view) {
  return new SettingsPage(main_view.context());
}

}  // namespace tarvin::frontend
