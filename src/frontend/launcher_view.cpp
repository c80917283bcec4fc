/*
 * Creates the page host first, because its dialog, its pages and its sign-in panel are each made
 * with a reference or pointer to it, then hands it to the launcher view and returns it.
 */
#include "frontend/launcher_view.hpp"

#include "frontend/component/sign_in_panel.hpp"
#include "frontend/dialogs/create_local/create_local_dialog.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/main_view/page_table.hpp"
#include "frontend/root.hpp"

namespace tarvin::frontend {

InstancesPage& install_main_view(LauncherRoot& root, const LauncherContext& context) {
  LauncherUI& host = root.launcher_ui();
  auto* page = new InstancesPage(context);
  page->set_create_local_dialog(new CreateLocalDialog(*page));
  for (const PageRow& row : kPageRows) page->set_page_widget(row.kind, row.make(*page));
  page->set_sign_in_panel(new component::SignInPanel(context, page));
  host.set_main_view(page);
  // With the page as context, the connection ends when either side is destroyed.
  QObject::connect(&host, &LauncherUI::palette_requested, page,
                   &InstancesPage::toggle_command_palette);
  return *page;
}

}  // namespace tarvin::frontend
