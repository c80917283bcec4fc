#pragma once

// The accounts the backend last published, in its order.

#include <QObject>
#include <vector>

#include "bridge/views.hpp"

namespace tarvin::frontend {

class AccountEntries final : public QObject {
  Q_OBJECT

 public:
  explicit AccountEntries(QObject* parent = nullptr);

  const std::vector<bridge::AccountView>& accounts() const noexcept { return accounts_; }
  void replace(const bridge::AccountViews& accounts);

 signals:
  void changed();

 private:
  std::vector<bridge::AccountView> accounts_;
};

}  // namespace tarvin::frontend
