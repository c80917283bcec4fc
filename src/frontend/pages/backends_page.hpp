#pragma once

// The backends page: every backend the backend lists with its label, URL, whether it is
// configured or only kept for installed instances, and the state of its catalog fetch; a
// configured one can be removed after a confirmation, and a new one added by its manifest URL.

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/component/keyed_rows.hpp"
#include "frontend/context.hpp"
#include "utils/url/url.hpp"

class QLabel;
class QLineEdit;

namespace tarvin::frontend::component {
class BlockColumn;
class IconButton;
class SectionCard;
}  // namespace tarvin::frontend::component

namespace tarvin::frontend {

// The typed manifest URL, trimmed and parsed, when it is an absolute http or https URL.
std::optional<utils::Url> manifest_url_to_add(const QString& text);

// Whether the hint under the input shows: something typed that is not a manifest URL, while the
// input does not hold the focus.
bool manifest_url_hint_shown(const QString& text, bool input_focused);

// "Used by installed instances" for a backend only in use, "Discovered" for one neither
// configured nor in use, none for a configured one.
std::optional<std::string> backend_row_tag(const bridge::BackendView& backend);

class BackendsPage final : public QWidget {
 public:
  // The page keeps its manifest URL input, so what was typed waits there while other pages
  // show, and answers Enter in it.
  explicit BackendsPage(const LauncherContext& context, QWidget* parent = nullptr);

  // Sends the typed URL and empties the input; a text that is not a manifest URL sends nothing.
  void add_backend();

 private:
  class Row;

  void update_rows();
  void update_input_state();
  void schedule_input_state();
  void retranslate();

  LauncherContext context_;
  component::BlockColumn* column_;
  component::BlockColumn* list_section_;
  QLabel* empty_text_;
  component::SectionCard* list_card_;
  component::KeyedRows<Row> rows_;  // by URL text
  component::BlockColumn* add_section_;
  QLineEdit* url_input_;
  component::IconButton* add_button_;
  QLabel* hint_;
  bool input_state_scheduled_ = false;
};

}  // namespace tarvin::frontend
