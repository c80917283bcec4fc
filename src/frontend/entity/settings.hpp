#pragma once

// The launcher settings the backend last published.

#include <QObject>

#include "bridge/views.hpp"

namespace tarvin::frontend {

class LauncherSettingsEntries final : public QObject {
  Q_OBJECT

 public:
  explicit LauncherSettingsEntries(QObject* parent = nullptr);

  // "en" and both switches off until the backend reports.
  const bridge::LauncherSettingsView& settings() const noexcept { return settings_; }
  void replace(bridge::LauncherSettingsView settings);

 signals:
  void changed();

 private:
  bridge::LauncherSettingsView settings_{.language = "en"};
};

}  // namespace tarvin::frontend
