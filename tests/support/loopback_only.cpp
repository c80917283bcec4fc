/*
 * Decides what becomes of an attempt to reach the outside: it is kept while an OutsideAttempts
 * lives, and fails the running test otherwise. The watchman's threads and the tests share one
 * Watch, guarded by its mutex.
 */
#include "support/loopback_only.hpp"

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "utils/json/json.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/url/url.hpp"

namespace tarvin::test {
namespace {

struct Watch {
  std::mutex mutex;
  int takers = 0;
  std::vector<std::string> taken;
  // What failed the running test already ("<test> <attempt>"): a lookup asks for each address
  // family, a client may retry, and one failure per attempt says it.
  std::set<std::string> failed;
};

Watch& watch() {
  static Watch* state = new Watch();  // the watchman's threads outlive every static
  return *state;
}

}  // namespace

void detail::report_outside_attempt(std::string what) {
  Watch& state = watch();
  std::lock_guard lock(state.mutex);
  if (state.takers > 0) {
    state.taken.push_back(std::move(what));
    return;
  }
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::string running =
      test == nullptr ? std::string() : std::string(test->test_suite_name()) + "." + test->name();
  // insert() gives false for a pair seen before. Between tests the name is empty, so the same
  // attempt there is reported once for the whole program.
  if (!state.failed.insert(running + " " + what).second) return;
  std::fprintf(stderr, "a request left loopback: %s\n", what.c_str());
  ADD_FAILURE() << "a request left loopback: " << what;
}

std::filesystem::path write_endpoints_file(const std::filesystem::path& file,
                                           std::string_view base) {
  const auto url = utils::Url::parse(base);
  // Throws before the file is touched, so a bad base leaves no half-made file behind.
  if (!url) throw std::invalid_argument("not a URL: " + std::string(base));
  write_file(file, utils::json::write(utils::Endpoints::all_at(*url)));
  return file;
}

OutsideAttempts::OutsideAttempts() {
  std::lock_guard lock(watch().mutex);
  // Only the first of several overlapping objects clears the list, so an inner one does not wipe
  // what the outer has gathered.
  if (watch().takers++ == 0) watch().taken.clear();
}

OutsideAttempts::~OutsideAttempts() {
  std::lock_guard lock(watch().mutex);
  --watch().takers;
}

std::vector<std::string> OutsideAttempts::taken() const {
  std::lock_guard lock(watch().mutex);
  return watch().taken;
}

}  // namespace tarvin::test
