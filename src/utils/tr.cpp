#include "utils/tr.hpp"

#include <atomic>

namespace tarvin::utils {
namespace {
std::atomic<Language> g_language{Language::English};
}

Language language_from_code(std::string_view code) noexcept {
  return code == "ru" ? Language::Russian : Language::English;
}

void set_language(Language language) noexcept {
  g_language.store(language, std::memory_order_relaxed);
}

Language current_language() noexcept { return g_language.load(std::memory_order_relaxed); }

}  // namespace tarvin::utils
