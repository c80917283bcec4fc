#include "support/environment.hpp"

#include <cstdlib>

namespace tarvin::test {

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // The C runtime's copy, which getenv reads, and the process's block, which children get.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace tarvin::test
