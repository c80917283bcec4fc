/*
 * Checks a command's texts, builds the child's environment, routes the child's output and offers
 * run(), which spawns and waits in one call. An OutputSink sends its bytes down one route: capture
 * comes first, then the raw callback, then line splitting. Only line splitting carries state from
 * one deliver() to the next, the unfinished line in partial_, which end() hands on or drops.
 */
#include "utils/process/process.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "utils/platform/path_text.hpp"
#include "utils/process/detail/child_output.hpp"
#include "utils/text/text.hpp"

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

namespace detail {
namespace {

// For narrow texts and native paths alike.
template <typename Text>
bool has_nul(const Text& text) {
  // A value-initialized character is the NUL of either the narrow or the wide type.
  return text.find(typename Text::value_type{}) != Text::npos;
}

// An entry without '=' is all name; one that starts with '=' has an empty name.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

void OutputSink::emit_line(std::string_view line) const {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (on_line_) on_line_(line);
}

// Keeps partial_ from growing with an endless line. A line of exactly kMaxLineLength stays whole,
// as only a longer one is cut; the chunks keep their carriage returns, since a cut is not a line
// end.
void OutputSink::emit_long_chunks() {
  while (partial_.size() > kMaxLineLength) {
    if (on_line_) on_line_(std::string_view(partial_).substr(0, kMaxLineLength));
    partial_.erase(0, kMaxLineLength);
  }
}

void OutputSink::deliver(std::string_view data) {
  if (capture_) {
    // With a limit of 10 and 8 bytes kept, a delivery of 5 adds 2 and drops 3. Dropping is no
    // error, so the caller can go on reading.
    std::size_t room = limit_ > text_.size() ? limit_ - text_.size() : 0;
    text_.append(data.substr(0, std::min(room, data.size())));
    return;
  }
  if (on_data_) {
    on_data_(data);
    return;
  }
  if (!on_line_) return;
  while (!data.empty()) {
    auto newline = data.find('\n');
    // Without a line feed this takes all that is left. "ab\ncd" then "e\n" gives the lines "ab"
    // and "cde", with "cd" waiting in partial_ between the calls.
    partial_.append(data.substr(0, newline));
    emit_long_chunks();
    if (newline == std::string_view::npos) return;
    data.remove_prefix(newline + 1);
    emit_line(partial_);
    partial_.clear();
  }
}

void OutputSink::end(bool flush) {
  // Output that ended with a line feed leaves partial_ empty and so gives no extra empty line.
  if (flush && !partial_.empty()) emit_line(partial_);
  partial_.clear();
}

std::optional<IoError> invalid_command_text(const Command& command) {
  auto invalid = [](std::string_view what) {
    return IoError::custom(IoError::Kind::InvalidInput, fmt::format("{} holds a NUL byte", what));
  };
  if (has_nul(command.program.native())) return invalid("the program path");
  for (const auto& arg : command.args) {
    if (has_nul(arg)) return invalid("an argument");
  }
  for (const auto& [name, value] : command.env.set) {
    // Entries are joined as NAME=value, so an '=' in the name would move the split: "A=B" set to
    // "c" would read as A set to "B=c".
    if (name.empty() || has_nul(name) || name.find('=') != std::string::npos) {
      return IoError::custom(IoError::Kind::InvalidInput,
                             "an environment variable name is not valid");
    }
    if (has_nul(value)) return invalid("an environment value");
  }
  if (command.working_dir && has_nul(command.working_dir->native()))
    return invalid("the working folder");
  return std::nullopt;
}

std::vector<std::string> child_environment(std::vector<std::string> inherited,
                                           const Environment& env, bool names_fold_case) {
  std::vector<std::string> entries;
  if (env.inherit) entries = std::move(inherited);
  auto same = [&](std::string_view a, std::string_view b) {
    return names_fold_case ? ascii_iequals(a, b) : a == b;
  };
  auto drop = [&](std::string_view name) {
    std::erase_if(entries, [&](const std::string& entry) { return same(entry_name(entry), name); });
  };
  // Removals come first, so a name that is both removed and set ends up set.
  for (const auto& name : env.remove) drop(name);
  for (const auto& [name, value] : env.set) {
    // Leaves one entry per name: setting A to 1 and then to 2 keeps only A=2. When case is folded,
    // setting PATH also replaces an inherited Path.
    drop(name);
    entries.push_back(name + "=" + value);
  }
  return entries;
}

ProcessError spawn_error(const std::filesystem::path& program, IoError cause) {
  return process_error::Spawn{program, std::move(cause)};
}

ProcessError wait_error(IoError cause) { return ProcessError::Wait{std::move(cause)}; }

}  // namespace detail

std::expected<Finished, ProcessError> run(Command command, std::stop_token stop,
                                          std::optional<Deadline> deadline) {
  auto child = Child::spawn(std::move(command));
  if (!child) return std::unexpected(std::move(child.error()));
  auto status = child->wait(stop, deadline);
  if (!status) {
    // The kill must come first: the wait below has no deadline or stop token and would otherwise
    // last as long as the child chose to run.
    child->kill();
    // A killed child ends at once; this reaps it and closes the pipes.
    (void)child->wait();
    return std::unexpected(std::move(status.error()));
  }
  // A non-zero exit code or a signal is still a finished run; the caller has to look at the
  // status.
  return Finished{*status, child->take_stdout(), child->take_stderr()};
}

}  // namespace tarvin::utils::process
