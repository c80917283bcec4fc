#include "utils/error_chain.hpp"

namespace tarvin::utils {

std::string error_with_causes(const Error& error) {
  std::string out = error.message();
  for (const Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    // Most messages already end with their cause's text; showing it again would only repeat it.
    std::string text = cause->message();
    if (out.find(text) != std::string::npos) continue;
    out += ": ";
    out += text;
  }
  return out;
}

}  // namespace tarvin::utils
