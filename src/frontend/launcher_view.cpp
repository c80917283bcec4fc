#include "frontend/launcher_view.hpp"

#include "frontend/dialogs/create_local/create_local_dialog.hpp"
#include "frontend/pages/instance/instance_page.hpp"
#include "frontend/pages/library/library_page.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/manage_pages.hpp"
#include "frontend/root.hpp"

namespace tarvin::frontend {

InstancesPage& install_main_view(LauncherRoot& root, const LauncherContext& context) {
  LauncherUI& host = root.launcher_ui();
  auto* page = new InstancesPage(context);
  page->set_create_local_dialog(new CreateLocalDialog(*page));
  install_manage_pages(*page);
  page->set_page_widget(PageKind::Library, new LibraryPage(*page));
  install_instance_page(*page);
  host.set_main_view(page);
  QObject::connect(&host, &LauncherUI::palette_requested, page,
                   &InstancesPage::toggle_command_palette);
  return *page;
}

}  // namespace tarvin::frontend
