#pragma once

// Sets the system language the backend falls back to (LANG, with LANGUAGE, LC_ALL and
// LC_MESSAGES cleared) for one test, and puts everything back afterwards.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/environment.hpp"
#include "utils/tr.hpp"

namespace tarvin::test {

class SystemLanguage {
 public:
  explicit SystemLanguage(const char* lang) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unset_env(name);
    }
    set_env("LANG", lang);
  }
  ~SystemLanguage() {
    unset_env("LANG");
    for (const auto& [name, value] : saved_) set_env(name, value);
    utils::set_language(utils::Language::English);
  }
  SystemLanguage(const SystemLanguage&) = delete;
  SystemLanguage& operator=(const SystemLanguage&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace tarvin::test
