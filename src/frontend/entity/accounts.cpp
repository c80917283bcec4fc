/*
 * Keeps a private copy of the published accounts; a null list empties it, and changed() fires
 * either way.
 */
#include "frontend/entity/accounts.hpp"

namespace tarvin::frontend {

AccountEntries::AccountEntries(QObject* parent) : QObject(parent) {}

void AccountEntries::replace(const bridge::AccountViews& accounts) {
  accounts_ = accounts ? *accounts : std::vector<bridge::AccountView>{};
  emit changed();
}

}  // namespace tarvin::frontend
