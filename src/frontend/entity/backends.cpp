/*
 * Keeps a private copy of the published backends; a null list empties it, and changed() fires
 * either way.
 */
#include "frontend/entity/backends.hpp"

namespace tarvin::frontend {

BackendList::BackendList(QObject* parent) : QObject(parent) {}

void BackendList::replace(const bridge::BackendViews& backends) {
  backends_ = backends ? *backends : std::vector<bridge::BackendView>{};
  emit changed();
}

}  // namespace tarvin::frontend
