#include "frontend/pages/manage_pages.hpp"

#include <QLineEdit>

#include "frontend/component/sign_in_panel.hpp"
#include "frontend/pages/accounts_page.hpp"
#include "frontend/pages/backends_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/settings_page.hpp"

namespace tarvin::frontend {

void install_manage_pages(InstancesPage& main_view) {
  const LauncherContext& context = main_view.context();
  main_view.set_page_widget(
      PageKind::Accounts,
      new AccountsPage(context, {.offline_nickname = main_view.offline_nickname_input(),
                                 .providers = {.telegram_url = main_view.telegram_url_input(),
                                               .client_id = main_view.client_id_input(),
                                               .client_secret = main_view.client_secret_input(),
                                               .launcher_name = main_view.launcher_name_input()}}));
  main_view.set_page_widget(PageKind::Backends,
                            new BackendsPage(context, main_view.manifest_url_input()));
  main_view.set_page_widget(PageKind::Settings, new SettingsPage(context));
  main_view.set_sign_in_panel(new component::SignInPanel(context, &main_view));
}

}  // namespace tarvin::frontend
