/*
 * Turns errors into text and builds IoError values from the platform's failure codes. The IoError
 * factories settle kind, code and text once, so message() only hands the text back, while debug()
 * builds its form anew on each call. error_report walks the source() chain from the outermost
 * error to the root and lays the messages out. The diagnostic forms pass their texts through
 * debug_quote, which keeps control characters and broken UTF-8 out of the output.
 */
#include "utils/error.hpp"

#include <cerrno>
#include <vector>

#include "utils/platform/os_error.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::utils {
namespace {

// Appends `text` to `out`, indenting every line after the first by `indent` spaces.
void append_indented(std::string& out, std::string_view text, std::size_t indent) {
  // `start` is above 0 only after a newline was consumed, so the first line gets no indent: "a\nb"
  // with 4 becomes "a", then "    b". A text ending in a newline still gets a last line holding
  // just the indent.
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (start > 0) out.append(indent, ' ');
    if (end == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, end - start + 1));
    start = end + 1;
  }
}

}  // namespace

std::string error_report(const Error& error) {
  std::string out = error.message();
  std::vector<std::string> causes;
  for (const Error* cause = error.source(); cause != nullptr; cause = cause->source()) {
    causes.push_back(cause->message());
  }
  // Without causes the report is the bare message, with no heading.
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  if (causes.size() == 1) {
    out += "\n    ";
    append_indented(out, causes.front(), 4);
    return out;
  }
  for (std::size_t i = 0; i < causes.size(); ++i) {
    // Five columns for the index plus ": " make the 7 columns that further lines are indented by.
    // Numbering starts at 0, the immediate cause.
    out += fmt::format("\n{:>5}: ", i);
    append_indented(out, causes[i], 7);
  }
  return out;
}

namespace detail {
// Peels one box only; find_cause repeats the call for nested boxes. It is needed because
// AnyError::source() goes straight to the inner error's cause, so a walk over source() alone would
// skip the inner error itself.
const Error* boxed_inner(const Error& error) noexcept {
  const auto* boxed = dynamic_cast<const AnyError*>(&error);
  return boxed != nullptr ? &boxed->inner() : nullptr;
}
}  // namespace detail

IoError IoError::from_os(int code) {
  return IoError(platform::os_error_kind(code), code,
                 fmt::format("{} (os error {})", platform::os_error_message(code), code));
}

// A number means something only within its category: system values are the platform's own codes,
// generic values are errno values, which differ from them on Windows. For other categories just
// the text survives, and os_code() is 0.
IoError IoError::from_error_code(const std::error_code& code) {
  if (code.category() == std::system_category()) return from_os(code.value());
  if (code.category() == std::generic_category())
    return platform::io_error_from_errno(code.value());
  return custom(Kind::Other, code.message());
}

// Call this directly after the failed call, since a library call in between may overwrite errno.
IoError IoError::last_os_error() { return platform::io_error_from_errno(errno); }

IoError IoError::custom(Kind kind, std::string text) { return IoError(kind, 0, std::move(text)); }

std::string IoError::message() const { return text_; }

std::string IoError::debug() const {
  // The system's message is fetched again because text_ already carries the " (os error N)"
  // suffix, and the code has its own field here. A code of 0 takes the Custom form.
  if (os_code_ != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_code_,
                       io_error_kind_name(kind_),
                       debug_quote(platform::os_error_message(os_code_)));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", io_error_kind_name(kind_),
                     debug_quote(text_));
}

std::string_view io_error_kind_name(IoError::Kind kind) {
  switch (kind) {
    case IoError::Kind::NotFound: return "NotFound";
    case IoError::Kind::PermissionDenied: return "PermissionDenied";
    case IoError::Kind::AlreadyExists: return "AlreadyExists";
    case IoError::Kind::NotADirectory: return "NotADirectory";
    case IoError::Kind::IsADirectory: return "IsADirectory";
    case IoError::Kind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoError::Kind::InvalidInput: return "InvalidInput";
    case IoError::Kind::InvalidData: return "InvalidData";
    case IoError::Kind::TimedOut: return "TimedOut";
    case IoError::Kind::Interrupted: return "Interrupted";
    case IoError::Kind::UnexpectedEof: return "UnexpectedEof";
    case IoError::Kind::StorageFull: return "StorageFull";
    case IoError::Kind::Unsupported: return "Unsupported";
    case IoError::Kind::Other: return "Other";
  }
  return "Other";
}

std::string TextError::debug() const {
  return fmt::format("{}({})", debug_name_, debug_quote(text_));
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the test below without
    // this cast.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Utf8Step step = decode_utf8_step(text.substr(i));
      if (!step.valid) {
        out += fmt::format("\\x{:02X}", c);
        // Skipping a single byte lets decoding resume at the next one, so a valid character after
        // a stray byte is kept.
        ++i;
      } else {
        out.append(text.substr(i, step.length));
        i += step.length;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

}  // namespace tarvin::utils
