/*
 * Checks library_content, which turns a filter, a list of backends and a list of instances into a
 * page title and sections. The first two tests share the fixtures below: one walks the full page,
 * the other narrows it by filter. The last test builds a single backend per case to see how its
 * fetch state is put into words. Titles and texts depend on the current language, so a
 * LanguageScope has to be open before library_content is called.
 */
#include "frontend/pages/library/library_rules.hpp"

#include <gtest/gtest.h>

#include "support/language_scope.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using Fetch = bridge::BackendFetchStatus;

using test::LanguageScope;

// Without a backend the URL stays unset, which is what puts an instance in the local section. A
// given URL is parsed and dereferenced unchecked, so it must be valid.
bridge::InstanceView instance(std::string handle, std::optional<std::string_view> backend) {
  bridge::InstanceView view;
  view.handle = std::move(handle);
  if (backend) view.backend_url = *utils::Url::parse(*backend);
  return view;
}

// The URL must parse, as the result is dereferenced unchecked. The status is any of the fetch
// states, each of which converts to the Fetch parameter.
bridge::BackendView backend(std::string_view url, Fetch status) {
  bridge::BackendView view;
  view.url = *utils::Url::parse(url);
  view.status = std::move(status);
  return view;
}

// Keeps the section's own order, so comparing the result checks the order of the instances as well
// as which ones are there.
std::vector<std::string> handles(const LibrarySection& section) {
  std::vector<std::string> out;
  for (const auto* view : section.instances) out.push_back(view->handle);
  return out;
}

// Two backends share a host and are told apart by path, so their titles carry the path. The third
// is alone on its host and is titled "solo.example", without port or path.
const std::vector<bridge::BackendView> kBackends{
    backend("https://b1.example/one/manifest.json", Fetch::Ready{2}),
    backend("https://b1.example/two/", Fetch::Offline{}),
    backend("http://solo.example:8080/m.json", Fetch::Failed{"connection refused"}),
};
// The handles tell where an instance belongs: l is local, a and b are the first two backends, x
// matches none. The a and l pairs stand apart in the list, so the tests show that a section
// gathers its instances in input order.
const std::vector<bridge::InstanceView> kInstances{
    instance("l1", std::nullopt),
    instance("a1", "https://b1.example/one/manifest.json"),
    instance("b1", "https://b1.example/two/"),
    // Not byte-equal to any backend URL: shown nowhere.
    instance("x1", "https://b1.example/two"),
    instance("x2", "https://gone.example/m.json"),
    instance("a2", "https://b1.example/one/manifest.json"),
    instance("l2", std::nullopt),
};

TEST(LibraryContent, AllShowsEveryBackendThenLocalWithHeaders) {
  LanguageScope english(utils::Language::English);
  const LibraryContent content = library_content(library_filter::All{}, kBackends, kInstances);
  EXPECT_EQ(content.title, "All instances");
  ASSERT_EQ(content.sections.size(), 4u);
  // One row per section in display order. No url means the local section, and no status_label
  // means that the header has nothing to report, as for a Ready backend.
  struct Expected {
    std::optional<std::string> url;
    std::string title;
    std::vector<std::string> handles;
    std::optional<std::string> status_label;
    std::string empty_text;
  };
  const std::vector<Expected> expected{
      {"https://b1.example/one/manifest.json",
       "b1.example/one/manifest.json",
       {"a1", "a2"},
       std::nullopt,
       "No instances yet"},
      {"https://b1.example/two/",
       "b1.example/two",
       {"b1"},
       "offline",
       "Installed instances from this backend will appear here when known locally."},
      {"http://solo.example:8080/m.json",
       "solo.example",
       {},
       "connection refused",
       "connection refused"},
      {std::nullopt, "Local", {"l1", "l2"}, std::nullopt, "No local instances yet."},
  };
  // The size check above is an ASSERT because this loop indexes the sections by the expected rows.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    const LibrarySection& section = content.sections[i];
    EXPECT_EQ(section.backend_url, expected[i].url);
    EXPECT_EQ(section.title, expected[i].title);
    EXPECT_TRUE(section.show_header);
    EXPECT_EQ(handles(section), expected[i].handles);
    EXPECT_EQ(section.status_label, expected[i].status_label);
    EXPECT_EQ(section.empty_text, expected[i].empty_text);
    // A section has a fetch status exactly when it has a backend URL, so the local section has
    // none.
    EXPECT_EQ(section.status.has_value(), expected[i].url.has_value());
  }

  // No backends at all: the local section alone.
  const LibraryContent alone = library_content(library_filter::All{}, {}, {});
  ASSERT_EQ(alone.sections.size(), 1u);
  EXPECT_FALSE(alone.sections[0].backend_url);
  EXPECT_TRUE(alone.sections[0].instances.empty());
}

TEST(LibraryContent, FiltersPickOneSection) {
  LanguageScope english(utils::Language::English);
  // With one section the page title takes over its name, "b1.example/two", and the section's
  // header is off. The title still has the path, though no other section is shown: names are told
  // apart over the whole backend list, not the filtered one.
  const LibraryContent one =
      library_content(library_filter::Backend{"https://b1.example/two/"}, kBackends, kInstances);
  EXPECT_EQ(one.title, "b1.example/two");
  ASSERT_EQ(one.sections.size(), 1u);
  EXPECT_FALSE(one.sections[0].show_header);
  EXPECT_EQ(handles(one.sections[0]), std::vector<std::string>{"b1"});

  const LibraryContent local = library_content(library_filter::Local{}, kBackends, kInstances);
  EXPECT_EQ(local.title, "Local");
  ASSERT_EQ(local.sections.size(), 1u);
  EXPECT_EQ(handles(local.sections[0]), (std::vector<std::string>{"l1", "l2"}));

  // A backend that is gone shows everything.
  const LibraryContent gone = library_content(
      library_filter::Backend{"https://gone.example/m.json"}, kBackends, kInstances);
  // Instance x2 still names this URL, but the filter is matched against backends, so the page
  // falls back to the three backends plus the local section.
  EXPECT_EQ(gone.title, "All instances");
  EXPECT_EQ(gone.sections.size(), 4u);
}

TEST(LibraryContent, EmptyTextsAndLabelsFollowTheFetchStateAndLanguage) {
  // A case without label_en expects no status label at all, not an empty one.
  struct Case {
    Fetch status;
    std::optional<std::string> label_en;
    std::string empty_en;
    std::string empty_ru;
  };
  // A Failed state shows its own message as label and as empty text, the same in both languages.
  // The other states have fixed texts that are translated.
  const std::vector<Case> cases{
      {Fetch::NotFetched{}, "not fetched", "Use Refresh to try fetching this backend.",
       "Нажмите «Обновить», чтобы попробовать загрузить этот бэкенд."},
      {Fetch::Refreshing{}, "Refreshing...", "The backend has not returned an instance list yet.",
       "Бэкенд ещё не вернул список инстансов."},
      {Fetch::Ready{0}, std::nullopt, "No instances yet", "Пока нет инстансов"},
      {Fetch::Offline{}, "offline",
       "Installed instances from this backend will appear here when known locally.",
       "Установленные инстансы с этого бэкенда появятся здесь, если они есть локально."},
      {Fetch::Failed{"HTTP 500"}, "HTTP 500", "HTTP 500", "HTTP 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.empty_en);
    // One backend gives two sections: index 0 is the backend, index 1 the local one.
    const std::vector<bridge::BackendView> backends{backend("https://b.example/m.json", c.status)};
    {
      // The inner block closes the English scope before the Russian one opens, so the two never
      // overlap.
      LanguageScope english(utils::Language::English);
      const auto content = library_content(library_filter::All{}, backends, {});
      EXPECT_EQ(content.sections[0].status_label, c.label_en);
      EXPECT_EQ(content.sections[0].empty_text, c.empty_en);
      EXPECT_EQ(content.sections[0].title, "b.example");
    }
    LanguageScope russian(utils::Language::Russian);
    const auto content = library_content(library_filter::All{}, backends, {});
    EXPECT_EQ(content.sections[0].empty_text, c.empty_ru);
    EXPECT_EQ(content.title, "Все инстансы");
    EXPECT_EQ(content.sections[1].title, "Локальные");
    EXPECT_EQ(content.sections[1].empty_text, "Локальных инстансов пока нет.");
  }
}

}  // namespace
}  // namespace tarvin::frontend
