#pragma once

// A segmented choice of a few labelled tabs that shows the selection it is told: a click on a
// tab asks for it through requested() and the highlight moves only when set_selected() says so.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <string_view>
#include <vector>

class QHBoxLayout;
class QPushButton;

namespace tarvin::frontend::component {

class SegmentedTabBar final : public QWidget {
  Q_OBJECT

 public:
  // `id` becomes the objectName; tab i is "<id>-tab-<i>".
  SegmentedTabBar(std::string_view id, const QStringList& labels, int selected,
                  QWidget* parent = nullptr);

  int selected() const noexcept { return selected_; }
  // An index without a tab selects none.
  void set_selected(int index);
  // Keeps the tabs whose index persists, so a relabelling keeps the focus.
  void set_labels(const QStringList& labels);
  int count() const { return static_cast<int>(tabs_.size()); }
  QPushButton* tab(int index) const;

 signals:
  void requested(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void restyle();

  QHBoxLayout* row_;
  std::vector<QPushButton*> tabs_;
  int selected_;
};

}  // namespace tarvin::frontend::component
