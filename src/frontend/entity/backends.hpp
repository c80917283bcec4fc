#pragma once

// The backends the backend last published, in its order.

#include <QObject>
#include <vector>

#include "bridge/views.hpp"

namespace tarvin::frontend {

class BackendList final : public QObject {
  Q_OBJECT

 public:
  explicit BackendList(QObject* parent = nullptr);

  const std::vector<bridge::BackendView>& backends() const noexcept { return backends_; }
  void replace(const bridge::BackendViews& backends);

 signals:
  void changed();

 private:
  std::vector<bridge::BackendView> backends_;
};

}  // namespace tarvin::frontend
