#pragma once

// What the platform halves of child processes share: the checks of a command's texts, the
// child's environment built from the launcher's own, and what becomes of the bytes of a piped
// stream (kept up to a limit, split into lines, or handed on as read).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"
#include "utils/process/process.hpp"

namespace tarvin::utils::process::detail {

class OutputSink {
 public:
  // Keeps at most `limit` bytes.
  void capture(std::size_t limit) {
    capture_ = true;
    limit_ = limit;
  }
  void split_lines(std::function<void(std::string_view)> on_line) { on_line_ = std::move(on_line); }
  void hand_on(std::function<void(std::string_view)> on_data) { on_data_ = std::move(on_data); }

  void deliver(std::string_view data);
  // The stream ended: a last unterminated line is handed on when `flush`, else dropped.
  void end(bool flush);

  const std::string& text() const noexcept { return text_; }
  std::string take_text() noexcept { return std::exchange(text_, {}); }

 private:
  void emit_line(std::string_view line) const;
  void emit_long_chunks();

  bool capture_ = false;
  std::size_t limit_ = 0;
  std::string text_;
  std::function<void(std::string_view)> on_line_;
  std::function<void(std::string_view)> on_data_;
  std::string partial_;
};

// A text of the command that would be cut short or change meaning on its way into the child.
std::optional<IoError> invalid_command_text(const Command& command);

// The child's environment as "NAME=value" entries: `inherited` (the launcher's own) unless
// `env.inherit` is off, without `env.remove`, with `env.set` applied in order. Names compare
// ignoring ASCII case when `names_fold_case` (Windows).
std::vector<std::string> child_environment(std::vector<std::string> inherited,
                                           const Environment& env, bool names_fold_case);

ProcessError spawn_error(const std::filesystem::path& program, IoError cause);
ProcessError wait_error(IoError cause);

}  // namespace tarvin::utils::process::detail
