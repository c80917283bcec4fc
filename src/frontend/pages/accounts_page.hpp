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

// The main view's inputs that the page places: the nickname in its offline row, the others in
// the other providers dialog while it is open.
struct AccountsPageInputs {
  QLineEdit* offline_nickname = nullptr;
  dialogs::OtherProvidersInputs providers;
};

class AccountsPage final : public QWidget {
 public:
  // With the main view's inputs, or inputs of its own where none are given. The page answers
  // Enter in the nickname input itself.
  explicit AccountsPage(const LauncherContext& context, AccountsPageInputs inputs = {},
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
