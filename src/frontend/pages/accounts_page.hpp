#pragma once

// The accounts page: every account the backend lists, each removable after a confirmation, and
// the ways to add one (Microsoft, an offline nickname, Telegram or Ely.by through the other
// providers dialog). It sends commands and shows the list only as the backend publishes it.

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/component/keyed_rows.hpp"
#include "frontend/context.hpp"
#include "frontend/dialogs/other_providers.hpp"

class QLabel;
class QLineEdit;

namespace tarvin::frontend::component {
class BlockColumn;
class IconButton;
class SectionCard;
class SettingRow;
}  // namespace tarvin::frontend::component

namespace tarvin::frontend {

// "remove-account-<provider id>-<key name>".
std::string remove_account_id(const bridge::AccountView& account);

// The nickname to send: the text trimmed of white space, or none when nothing is left.
std::optional<std::string> offline_nickname_to_send(const QString& text);

class AccountsPage final : public QWidget {
 public:
  // Places the main view's nickname input in its offline row (an instance page's "Add offline"
  // sends what it holds too), or one of its own where none is given, and answers Enter in it.
  // The inputs of the other providers dialog are the page's own: the dialog borrows them while
  // it is open, so what was typed shows again at the next opening.
  explicit AccountsPage(const LauncherContext& context, QLineEdit* offline_nickname = nullptr,
                        QWidget* parent = nullptr);

  // Sends the typed nickname and empties the input; an empty one sends nothing.
  void add_offline_account();
  void open_other_providers_dialog();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Row;

  void update_rows();
  void retranslate();
  // Narrows the nickname input, down to a floor, so the offline row's title keeps its width.
  void fit_nickname();

  LauncherContext context_;
  dialogs::OtherProvidersInputs provider_inputs_;
  component::BlockColumn* column_;
  QLabel* empty_text_;
  component::SectionCard* list_card_;
  component::KeyedRows<Row> rows_;  // by element id
  component::BlockColumn* add_section_;
  component::SettingRow* microsoft_row_;
  component::SettingRow* offline_row_;
  component::SettingRow* other_row_;
  component::IconButton* add_microsoft_;
  component::IconButton* add_offline_;
  component::IconButton* add_advanced_;
  QLineEdit* nickname_;
};

}  // namespace tarvin::frontend
