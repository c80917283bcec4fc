#include "frontend/root.hpp"

#include <QStackedLayout>
#include <QVBoxLayout>

#include "frontend/pages/update_page.hpp"
#include "frontend/toasts.hpp"

namespace tarvin::frontend {

LauncherUI::LauncherUI(QWidget* parent) : QWidget(parent) {
  setObjectName("launcher-ui");
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
}

void LauncherUI::set_main_view(QWidget* view) {
  // A view given later (a test's stand-in) takes the place of the one before.
  if (main_view_ != nullptr) {
    layout()->removeWidget(main_view_);
    main_view_->deleteLater();
  }
  main_view_ = view;
  view->setParent(this);
  layout()->addWidget(view);
  setFocusProxy(view);
  if (!isHidden()) view->setFocus();
}

LauncherRoot::LauncherRoot(const LauncherContext& context, QWidget* parent)
    : QWidget(parent), update_(context.update) {
  setObjectName("launcher-root");
  setAutoFillBackground(true);
  pages_ = new QStackedLayout(this);
  pages_->setContentsMargins(0, 0, 0, 0);
  launcher_ui_ = new LauncherUI(this);
  update_page_ = new UpdatePage(context, this);
  pages_->addWidget(launcher_ui_);
  pages_->addWidget(update_page_);
  // Not in the layout: it floats over the page in the top-right corner.
  toasts_ = new ToastColumn(*context.notifications, this);
  connect(update_, &UpdateEntries::changed, this, &LauncherRoot::choose_page);
  choose_page();
}

bool LauncherRoot::showing_update_page() const { return pages_->currentWidget() == update_page_; }

void LauncherRoot::request_palette() {
  if (!showing_update_page()) emit launcher_ui_->palette_requested();
}

void LauncherRoot::choose_page() {
  QWidget* page = update_->shows_screen() ? static_cast<QWidget*>(update_page_) : launcher_ui_;
  if (pages_->currentWidget() != page) {
    pages_->setCurrentWidget(page);
    // Keys go to the main view when it comes back, unless something in it has the focus.
    if (page == launcher_ui_ && launcher_ui_->main_view_ != nullptr &&
        !launcher_ui_->isAncestorOf(focusWidget())) {
      launcher_ui_->main_view_->setFocus();
    }
  }
  toasts_->raise();
}

}  // namespace tarvin::frontend
