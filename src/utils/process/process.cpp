#include "utils/process/process.hpp"

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"

namespace tarvin::utils::process {

namespace process_error {

std::string Spawn::message() const {
  return fmt::format("failed to start {}: {}", platform::display_path(program), cause.message());
}

std::string Spawn::debug() const {
  return fmt::format("Spawn {{ program: {}, cause: {} }}",
                     debug_quote(platform::display_path(program)), cause.debug());
}

std::string OutputFile::message() const {
  return fmt::format("failed to open the output file {}: {}", platform::display_path(path),
                     cause.message());
}

std::string OutputFile::debug() const {
  return fmt::format("OutputFile {{ path: {}, cause: {} }}",
                     debug_quote(platform::display_path(path)), cause.debug());
}

}  // namespace process_error

std::expected<Finished, ProcessError> run(Command command, std::stop_token stop,
                                          std::optional<Deadline> deadline) {
  auto child = Child::spawn(std::move(command));
  if (!child) return std::unexpected(std::move(child.error()));
  auto status = child->wait(stop, deadline);
  if (!status) {
    child->kill();
    // A killed child ends at once; this reaps it and closes the pipes.
    (void)child->wait();
    return std::unexpected(std::move(status.error()));
  }
  return Finished{*status, child->take_stdout(), child->take_stderr()};
}

}  // namespace tarvin::utils::process
