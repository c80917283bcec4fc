#pragma once

// Sets the interface language for one test and puts the one before back afterwards.

#include "utils/tr.hpp"

namespace tarvin::test {

class LanguageScope {
 public:
  explicit LanguageScope(utils::Language language) : saved_(utils::current_language()) {
    utils::set_language(language);
  }
  ~LanguageScope() { utils::set_language(saved_); }
  LanguageScope(const LanguageScope&) = delete;
  LanguageScope& operator=(const LanguageScope&) = delete;

 private:
  utils::Language saved_;
};

}  // namespace tarvin::test
