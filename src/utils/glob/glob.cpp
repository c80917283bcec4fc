/*
 * Turns a glob pattern into RE2 syntax in one left-to-right pass and compiles the result.
 * Translator's methods share a byte cursor: run() calls step() until the pattern is used up, and
 * step() hands "[" and "{" to methods that consume everything through the closing character. They
 * append to one output string, and the first error ends the pass.
 */
#include "utils/glob/glob.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "utils/text/utf8.hpp"

namespace tarvin::utils {
namespace {

// `at` is a zero-based byte offset and is reported one higher: in "ab[c" the bracket is at offset
// 2, so the text says "at 3".
std::unexpected<TextError> glob_error(std::string text, std::size_t at) {
  return std::unexpected(TextError(fmt::format("{} at {}", text, at + 1), "Glob"));
}

// One character of a class, written so that no character is special inside the brackets.
void append_class_char(std::string& out, char32_t c) {
  // Doubled braces are fmt's escape for one brace, so 'a' comes out as \x{61}.
  out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

class Translator {
 public:
  explicit Translator(std::string_view pattern) : pattern_(pattern) {}

  std::expected<std::string, TextError> run() {
    std::string out;
    while (at_ < pattern_.size()) {
      if (auto done = step(out, false); !done) return std::unexpected(std::move(done.error()));
    }
    return out;
  }

 private:
  // The character at `at_`, advancing past it.
  std::expected<char32_t, TextError> next() {
    const Utf8Step step = decode_utf8_step(pattern_.substr(at_));
    if (!step.valid) return glob_error("invalid UTF-8", at_);
    at_ += step.length;
    return step.scalar;
  }

  std::expected<void, TextError> step(std::string& out, bool in_braces) {
    // Kept because next() moves the cursor, while an unclosed bracket or brace is reported where
    // it opened.
    const std::size_t start = at_;
    auto c = next();
    if (!c) return std::unexpected(std::move(c.error()));
    switch (*c) {
      case '?': out += '.'; return {};
      case '*':
        while (at_ < pattern_.size() && pattern_[at_] == '*') ++at_;
        // The whole run of stars has been skipped, so "a***b" becomes "a.*b".
        out += ".*";
        return {};
      case '[': return char_class(out, start);
      case '{':
        if (in_braces) return glob_error("nested alternatives", start);
        return alternatives(out, start);
      default: {
        std::string literal;
        append_utf8(literal, *c);
        out += RE2::QuoteMeta(literal);
        return {};
      }
    }
  }

  std::expected<void, TextError> char_class(std::string& out, std::size_t start) {
    std::string body;
    bool negated = false;
    if (at_ < pattern_.size() && pattern_[at_] == '!') {
      negated = true;
      ++at_;
    }
    // A "]" is a member until one character has been read, so "[]a]" holds "]" and "a", while "[]"
    // and "[!]" are unclosed.
    bool first = true;
    while (true) {
      if (at_ >= pattern_.size()) return glob_error("unclosed character class", start);
      if (pattern_[at_] == ']' && !first) {
        ++at_;
        break;
      }
      first = false;
      const std::size_t low_at = at_;
      auto low = next();
      if (!low) return std::unexpected(std::move(low.error()));
      // "a-z" is a range; a "-" before the closing bracket is itself.
      if (at_ + 1 < pattern_.size() && pattern_[at_] == '-' && pattern_[at_ + 1] != ']') {
        ++at_;
        auto high = next();
        if (!high) return std::unexpected(std::move(high.error()));
        if (*high < *low) return glob_error("invalid character range", low_at);
        append_class_char(body, *low);
        body += '-';
        append_class_char(body, *high);
      } else {
        append_class_char(body, *low);
      }
    }
    out += negated ? "[^" : "[";
    out += body;
    out += ']';
    return {};
  }

  std::expected<void, TextError> alternatives(std::string& out, std::size_t start) {
    // The group keeps "|" local: "x{a,b}y" becomes "x(?:a|b)y". An empty alternative is allowed,
    // so "{a,}" also matches nothing at all.
    out += "(?:";
    while (true) {
      if (at_ >= pattern_.size()) return glob_error("unclosed alternatives", start);
      if (pattern_[at_] == '}') {
        ++at_;
        break;
      }
      if (pattern_[at_] == ',') {
        ++at_;
        out += '|';
        continue;
      }
      // A class is consumed whole in here, so the comma in "{[,],b}" separates nothing.
      if (auto done = step(out, true); !done) return done;
    }
    out += ')';
    return {};
  }

  std::string_view pattern_;
  std::size_t at_ = 0;
};

}  // namespace

std::expected<std::string, TextError> glob_to_regex(std::string_view pattern) {
  return Translator(pattern).run();
}

std::expected<Glob, TextError> Glob::compile(std::string_view pattern) {
  auto regex = glob_to_regex(pattern);
  if (!regex) return std::unexpected(std::move(regex.error()));
  RE2::Options options;
  // Without this "." would not match a newline, and "?" and "*" would stop at one.
  options.set_dot_nl(true);
  options.set_log_errors(false);
  auto compiled = std::make_shared<const RE2>(*regex, options);
  if (!compiled->ok()) return std::unexpected(TextError(compiled->error(), "Glob"));
  // Copies of a Glob share this one compiled expression.
  return Glob(std::string(pattern), std::move(compiled));
}

bool Glob::matches(std::string_view text) const { return RE2::FullMatch(text, *regex_); }

}  // namespace tarvin::utils
