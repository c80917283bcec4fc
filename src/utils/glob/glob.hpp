#pragma once

// Shell-style file name patterns, matched against a whole text:
//
//   auto glob = Glob::compile("*-{win,windows}.jar");
//   if (glob && glob->matches("sodium-win.jar")) ...
//
// "?" is one character, "*" and "**" any run of characters ("/" is not special), "[abc]",
// "[a-z]" and "[!a-z]" a class of characters ("]" first in a class is itself), "{a,b}" one of
// the alternatives (not nested). A back slash is a character like any other, never an escape.
// Matching is case-sensitive and by character over UTF-8.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace re2 {
class RE2;
}

namespace tarvin::utils {

class Glob {
 public:
  // The error's text says what is wrong and where ("unclosed character class at 3").
  static std::expected<Glob, TextError> compile(std::string_view pattern);

  const std::string& pattern() const noexcept { return pattern_; }
  // Whether all of `text` matches.
  bool matches(std::string_view text) const;

 private:
  Glob(std::string pattern, std::shared_ptr<const re2::RE2> regex)
      : pattern_(std::move(pattern)), regex_(std::move(regex)) {}
  std::string pattern_;
  std::shared_ptr<const re2::RE2> regex_;
};

// The regular expression (RE2 syntax) a pattern stands for, as compile() builds it.
std::expected<std::string, TextError> glob_to_regex(std::string_view pattern);

}  // namespace tarvin::utils
