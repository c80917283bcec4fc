/*
 * Tracks Java lookups by instance handle. A repeated request leaves one pending entry, and the
 * previous answer stays readable until answer() overwrites it; both steps emit resolved() before
 * changed().
 */
#include "frontend/entity/java_resolve.hpp"

#include <utility>

namespace tarvin::frontend {

JavaResolveCache::JavaResolveCache(QObject* parent) : QObject(parent) {}

void JavaResolveCache::request(const std::string& handle) {
  pending_.insert(handle);
  emit resolved(handle);
  emit changed();
}

void JavaResolveCache::answer(const std::string& handle, std::optional<std::string> java_path) {
  pending_.erase(handle);
  results_.insert_or_assign(handle, std::move(java_path));
  emit resolved(handle);
  emit changed();
}

}  // namespace tarvin::frontend
