#pragma once

// The main view's left column: the title with the refresh and collapse buttons, the Library and
// Manage groups, and the footer account. Built once; show() brings it to a new model, reusing
// the item whose id persists.

#include <QAbstractButton>
#include <QWidget>
#include <map>
#include <string>

#include "frontend/pages/main_view/sidebar_model.hpp"

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tarvin::frontend {

namespace component {
class IconButton;
}

inline constexpr int kSidebarWidth = 232;
inline constexpr int kSidebarCollapsedWidth = 48;

// One menu item: icon, label and, at the right end, a count and a status dot.
class SidebarItemButton final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SidebarItemButton(QWidget* parent = nullptr);
  void show_item(const SidebarItem& item, bool collapsed);
  const SidebarItem& item() const noexcept { return item_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  SidebarItem item_;
  bool collapsed_ = false;
  bool hovered_ = false;
};

// The footer row "sidebar-account": avatar, name and provider, chevron.
class SidebarAccountButton final : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SidebarAccountButton(QWidget* parent = nullptr);
  void show_account(const std::string& title, const std::string& subtitle, bool active,
                    bool collapsed);
  const QString& title() const noexcept { return title_; }
  const QString& subtitle() const noexcept { return subtitle_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  QString subtitle_;
  bool active_ = false;
  bool collapsed_ = false;
  bool shown_ = false;
};

class Sidebar final : public QWidget {
  Q_OBJECT
 public:
  explicit Sidebar(QWidget* parent = nullptr);
  void show_model(const SidebarModel& model, bool collapsed);
  bool collapsed() const noexcept { return collapsed_; }

 signals:
  void item_clicked(const SidebarTarget& target);
  void refresh_clicked();
  void collapse_clicked();
  void account_clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void show_group(QVBoxLayout* group, std::map<std::string, SidebarItemButton*>& items,
                  const std::vector<SidebarItem>& model);
  void show_texts();

  bool collapsed_ = false;
  bool shaped_ = false;  // the collapse-dependent shape has been set once
  QLabel* title_;
  QHBoxLayout* header_row_;
  QBoxLayout* buttons_;
  component::IconButton* refresh_;
  component::IconButton* toggle_;
  QLabel* library_label_;
  QLabel* manage_label_;
  QVBoxLayout* library_group_;
  QVBoxLayout* manage_group_;
  std::map<std::string, SidebarItemButton*> library_items_;
  std::map<std::string, SidebarItemButton*> manage_items_;
  SidebarAccountButton* account_;
};

}  // namespace tarvin::frontend
