#pragma once

// A select whose popup holds a search line over a list of rows, optionally grouped in titled
// sections. The rows come from a delegate that the owner supplies and may replace at any time;
// the choice is kept by value across replacements.
//
//   auto* select = new SearchableSelect(std::make_unique<MyList>(...), SelectPosition{0, 0});
//   connect(select, &SearchableSelect::confirmed, ..., [](const QVariant& value) { ... });

#include <QPushButton>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "utils/tr.hpp"

class QFrame;
class QLineEdit;
class QListView;

namespace tarvin::frontend::component {

// A row among the shown sections: (section index, row index within the section).
struct SelectPosition {
  int section = 0;
  int row = 0;
  friend bool operator==(const SelectPosition&, const SelectPosition&) = default;
};

struct SelectItem {
  QString text;    // what the row and the face show
  QVariant value;  // what the choice stands for
};

// What a select asks of the list it shows. Positions always refer to the rows shown now, after
// the last search.
class SelectDelegate {
 public:
  virtual ~SelectDelegate() = default;
  virtual int section_count() const = 0;
  // An empty header draws none: a plain list is one section without a header.
  virtual QString section_header(int section) const = 0;
  // A section with no rows is not drawn, not even its header.
  virtual int row_count(int section) const = 0;
  virtual std::optional<SelectItem> item(SelectPosition position) const = 0;
  // The first shown row whose value equals `value` by the delegate's own equality.
  virtual std::optional<SelectPosition> position(const QVariant& value) const = 0;
  // Narrows the shown rows; `query` is the search line's text exactly as typed.
  virtual void search(const QString& query) = 0;
};

// The select's own texts, in the launcher's language (never the system's locale): like every
// other text the interface draws, they follow the language setting, also when it changes.
struct SelectTexts {
  QString placeholder;         // the face while nothing is chosen
  QString search_placeholder;  // the empty search line
};
SelectTexts select_texts(utils::Language language);

// The face is the button itself (object name "select" unless the owner names it); the popup's
// search line and list are named after it with "-search" and "-list".
class SearchableSelect final : public QPushButton {
  Q_OBJECT

 public:
  explicit SearchableSelect(std::unique_ptr<SelectDelegate> delegate,
                            std::optional<SelectPosition> initial = std::nullopt,
                            QWidget* parent = nullptr);
  ~SearchableSelect() override;

  const SelectDelegate& delegate() const noexcept { return *delegate_; }
  // Shows the new delegate's rows whole, whatever the search line holds, and keeps the choice
  // when the new rows hold its value; otherwise nothing is chosen.
  void set_delegate(std::unique_ptr<SelectDelegate> delegate);

  bool has_choice() const noexcept { return choice_.has_value(); }
  // Invalid while nothing is chosen.
  QVariant selected_value() const;
  QString selected_text() const;
  // What the face shows: the chosen row's text, else the placeholder.
  QString face_text() const;
  std::optional<SelectPosition> selected_position() const;
  // Chooses the row at `position` (nothing for none or a position past the rows) without a
  // confirm signal.
  void set_selected(std::optional<SelectPosition> position);

  void open_popup();
  void close_popup();
  bool is_popup_open() const;
  QFrame* popup() const noexcept { return popup_; }
  QLineEdit* search_line() const noexcept { return search_; }
  QListView* list_view() const noexcept { return list_; }

 signals:
  // The user chose a row in the popup; the choice is already recorded.
  void confirmed(const QVariant& value);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Choice {
    SelectPosition position;
    QVariant value;
    QString text;
  };
  class Model;
  class RowPainter;

  void refresh_face();
  void rows_changed();
  void move_current(int step);
  void confirm_row(int flat_row);
  void place_popup();

  std::unique_ptr<SelectDelegate> delegate_;
  std::optional<Choice> choice_;
  QFrame* popup_ = nullptr;
  QLineEdit* search_ = nullptr;
  QListView* list_ = nullptr;
  Model* model_ = nullptr;
};

}  // namespace tarvin::frontend::component
