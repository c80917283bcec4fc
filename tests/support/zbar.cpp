/*
 * Runs the external zbarimg program on a picture and returns either its output or a bracketed
 * reason why there is none.
 */
#include "support/zbar.hpp"

#include <chrono>

#include "support/child_process.hpp"
#include "utils/platform/command_search.hpp"

namespace tarvin::test {

std::string zbar_decode(const std::filesystem::path& image) {
  const auto zbarimg = utils::platform::find_command(
      "zbarimg", utils::platform::path_variable().value_or(std::string()));
  if (!zbarimg) return "<zbarimg is not installed>";
  auto child = ChildProcess::spawn({.program = *zbarimg, .args = {"--raw", "-q", image.string()}});
  if (!child) return "<" + child.error() + ">";
  const auto status = child->wait_for(std::chrono::seconds(30));
  if (!status || status->code != 0) return "<zbarimg failed: " + child->stderr_text() + ">";
  std::string text = child->stdout_text();
  // The program ends each decoded symbol with a newline; one is cut off so the text compares equal
  // to what was encoded.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace tarvin::test
