#include "support/zbar.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "support/child_process.hpp"

namespace tarvin::test {
namespace {

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace

std::string zbar_decode(const std::filesystem::path& image) {
  const auto zbarimg = find_on_path("zbarimg");
  if (!zbarimg) return "<zbarimg is not installed>";
  auto child = ChildProcess::spawn({.program = *zbarimg, .args = {"--raw", "-q", image.string()}});
  if (!child) return "<" + child.error() + ">";
  const auto status = child->wait_for(std::chrono::seconds(30));
  if (!status || status->code != 0) return "<zbarimg failed: " + child->stderr_text() + ">";
  std::string text = child->stdout_text();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace tarvin::test
