// Feeds arbitrary bytes to the mod id reader as a jar and checks what must hold for any input:
// the read returns (an id, no id, or an error), an id is never empty, an error has a message,
// and reading the same bytes again gives the same outcome.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "utils/mod_id/mod_id.hpp"

namespace fuzz {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n  detail: %s\n", what, detail.c_str());
  std::abort();
}

std::string outcome(const tarvin::utils::ModIdResult& result) {
  if (!result) {
    const std::string message = result.error().message();
    if (message.empty()) fail("error without a message", result.error().debug());
    return "error " + result.error().debug();
  }
  if (!*result) return "none";
  if ((*result)->empty()) fail("an empty id", "");
  return "id " + **result;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  const std::vector<std::byte> jar(bytes.begin(), bytes.end());
  const std::string first = fuzz::outcome(tarvin::utils::read_mod_id_from_jar(jar));
  const std::string second = fuzz::outcome(tarvin::utils::read_mod_id_from_jar(jar));
  if (first != second) fuzz::fail("two reads of the same bytes differ", first + " / " + second);
  return 0;
}
