/*
 * Holds the latest launcher settings; replace() overwrites them whole and then emits changed(),
 * even when nothing differs.
 */
#include "frontend/entity/settings.hpp"

#include <utility>

namespace tarvin::frontend {

LauncherSettingsEntries::LauncherSettingsEntries(QObject* parent) : QObject(parent) {}

void LauncherSettingsEntries::replace(bridge::LauncherSettingsView settings) {
  settings_ = std::move(settings);
  emit changed();
}

}  // namespace tarvin::frontend
