/*
 * Answers every request for a key with nullptr, so readers of the registry find no keys on Linux.
 */
#include "utils/platform/registry.hpp"

namespace tarvin::utils::platform {
namespace {

class NoRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_local_machine(std::u16string_view) const override {
    return nullptr;
  }
};

}  // namespace

const Registry& system_registry() {
  static const NoRegistry registry;
  return registry;
}

}  // namespace tarvin::utils::platform
