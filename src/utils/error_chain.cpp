#include "utils/error_chain.hpp"

namespace tarvin::utils {

std::string error_with_causes(const Error& error) {
  std::string out = error.message();
  for (const Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    out += ": ";
    out += cause->message();
  }
  return out;
}

}  // namespace tarvin::utils
