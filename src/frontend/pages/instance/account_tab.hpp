#pragma once

// The instance page's Account: the accounts the instance may launch with, to select one, and
// when it requires a provider, the accounts of the other providers as an override. Every button
// sends one command; the marks follow what the backend publishes.

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/component/keyed_rows.hpp"
#include "frontend/context.hpp"
#include "frontend/pages/instance/instance_rules.hpp"
#include "utils/auth_provider_config.hpp"

class QLabel;

namespace tarvin::frontend {

namespace component {
class BlockColumn;
class IconButton;
}  // namespace component

class AccountTab final : public QWidget {
 public:
  using AddAccount = std::function<void(const utils::AuthProviderConfig& provider)>;

  // `add_account` adds an account of a provider the way the main view does (an offline one takes
  // the main view's nickname).
  AccountTab(const LauncherContext& context, AddAccount add_account, QWidget* parent);

  void show_view(const bridge::InstanceView& view,
                 const std::vector<bridge::AccountView>& accounts);

 private:
  class Row;

  LauncherContext context_;
  AddAccount add_account_;
  std::optional<utils::AuthProviderConfig> required_;
  std::string handle_;

  // Without a required provider.
  QWidget* simple_;
  QLabel* hint_;
  component::IconButton* add_offline_;
  component::SectionCard* simple_card_;
  component::KeyedRows<Row> simple_rows_;
  // With one.
  component::BlockColumn* required_section_;
  QLabel* required_line_;
  component::SectionCard* compatible_card_;
  component::KeyedRows<Row> compatible_rows_;
  component::IconButton* add_required_;
  component::BlockColumn* override_section_;
  QLabel* override_line_;
  component::SectionCard* override_card_;
  component::KeyedRows<Row> override_rows_;
  component::IconButton* clear_override_;
};

}  // namespace tarvin::frontend
