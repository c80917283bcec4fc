#pragma once

// The command palette's content: a query input over a list of the entries that match it. The
// entries are those built at opening; a choice reports the entry's position in that list.

#include <QAbstractListModel>
#include <QWidget>
#include <memory>
#include <vector>

#include "frontend/pages/main_view/palette_entries.hpp"

class QLineEdit;
class QListView;

namespace tarvin::frontend {

inline constexpr int kPaletteWidth = 520;
inline constexpr int kPaletteTopOffset = 96;
inline constexpr int kPaletteListMaxHeight = 360;

// Case-insensitive substring of the label or of any keyword; the empty query matches all.
bool palette_entry_matches(const PaletteEntry& entry, const QString& query);

// The entries matching the query, in the order they were built.
class PaletteModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit PaletteModel(std::shared_ptr<const PaletteList> list, QObject* parent = nullptr);
  void set_query(const QString& query);
  // The position in the built list of the match at `row`.
  std::size_t entry_index(int row) const { return matches_.at(static_cast<std::size_t>(row)); }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::shared_ptr<const PaletteList> list_;
  std::vector<std::size_t> matches_;
};

class CommandPalette final : public QWidget {
  Q_OBJECT
 public:
  explicit CommandPalette(std::shared_ptr<const PaletteList> list, QWidget* parent = nullptr);
  QLineEdit* query() const noexcept { return query_; }
  QListView* list() const noexcept { return view_; }
  PaletteModel* model() const noexcept { return model_; }

 signals:
  // The position in the built list of the confirmed entry.
  void chosen(std::size_t index);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void confirm_row(int row);
  void highlight(int row);
  void fit_list();

  QLineEdit* query_;
  QListView* view_;
  PaletteModel* model_;
};

}  // namespace tarvin::frontend
