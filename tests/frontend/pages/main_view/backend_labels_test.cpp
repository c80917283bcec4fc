/*
 * Checks the text and colour a backend is shown with. Tables of URLs go through the URL parser and
 * then through the label functions, first one URL at a time in both forms, then as whole lists
 * where the form chosen for one backend depends on the others. A last test maps fetch statuses to
 * theme colours.
 */
#include "frontend/pages/main_view/backend_labels.hpp"

#include <gtest/gtest.h>

namespace tarvin::frontend {
namespace {

// A URL that does not parse records a failure and becomes a blank URL, so the rest of the table
// still runs.
bridge::BackendView backend(std::string_view url) {
  auto parsed = utils::Url::parse(url);
  EXPECT_TRUE(parsed.has_value()) << url;
  bridge::BackendView view;
  view.url = parsed ? *parsed : utils::Url::blank();
  return view;
}

TEST(BackendLabels, ShortAndLongFormsOfOneUrl) {
  struct Case {
    const char* url;
    const char* short_form;
    const char* long_form;
  };
  // Port, query and trailing slashes are dropped from the long form, but a bare root keeps its
  // slash: "/x//" gives "h.example/x" and "/?q=1" gives "h.example/". A URL without a host comes
  // out whole in both forms.
  const Case cases[] = {
      {"http://127.0.0.1:8080/one", "127.0.0.1", "127.0.0.1/one"},
      {"https://h.example/two/", "h.example", "h.example/two"},
      {"https://h.example/a/b.json", "h.example", "h.example/a/b.json"},
      {"https://h.example/", "h.example", "h.example/"},
      {"https://h.example/x//", "h.example", "h.example/x"},
      {"https://h.example/?q=1", "h.example", "h.example/"},
      {"mailto:someone@h.example", "mailto:someone@h.example", "mailto:someone@h.example"},
      {"file:///srv/catalog.json", "file:///srv/catalog.json", "file:///srv/catalog.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = utils::Url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(backend_display_label(*url, LabelForm::Short), c.short_form);
    EXPECT_EQ(backend_display_label(*url, LabelForm::Long), c.long_form);
  }
}

TEST(BackendLabels, LongFormOnlyWhereSeveralListedBackendsShareAHost) {
  using Labels = std::unordered_map<std::string, std::string>;
  struct Case {
    const char* name;
    std::vector<const char*> urls;
    Labels expected;
  };
  const Case cases[] = {
      {"empty list", {}, {}},
      {"two folders on one host",
       {"http://127.0.0.1:1/one", "http://127.0.0.1:2/two/"},
       {{"http://127.0.0.1:1/one", "127.0.0.1/one"}, {"http://127.0.0.1:2/two/", "127.0.0.1/two"}}},
      {"alone on its host, whatever the path",
       {"https://a.example/deep/path/", "https://b.example/x"},
       {{"https://a.example/deep/path/", "a.example"}, {"https://b.example/x", "b.example"}}},
      {"root path on a shared host",
       {"https://h.example/", "https://h.example/two"},
       {{"https://h.example/", "h.example/"}, {"https://h.example/two", "h.example/two"}}},
      {"hosts compared after the parser lower-cases them",
       {"https://H.Example/a", "https://h.example/b"},
       {{"https://h.example/a", "h.example/a"}, {"https://h.example/b", "h.example/b"}}},
      {"the same URL twice leaves one entry, in the long form",
       {"https://h.example/a", "https://h.example/a"},
       {{"https://h.example/a", "h.example/a"}}},
      {"no host", {"mailto:x@h.example"}, {{"mailto:x@h.example", "mailto:x@h.example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bridge::BackendView> list;
    for (const char* url : c.urls) list.push_back(backend(url));
    const Labels labels = backend_display_labels(list);
    EXPECT_EQ(labels, c.expected);
    // The lookup goes by the parsed href, so it must find the same entry that the map comparison
    // above expects.
    for (const auto& view : list) {
      EXPECT_EQ(backend_label_in(labels, view.url), c.expected.at(view.url.href()));
    }
  }
  // A URL that the map does not hold falls back to its short form.
  const auto unlisted = utils::Url::parse("https://other.example/x");
  EXPECT_EQ(backend_label_in({}, *unlisted), "other.example");
}

TEST(BackendLabels, StatusColours) {
  const component::Theme theme = component::launcher_theme();
  using Status = bridge::BackendFetchStatus;
  EXPECT_EQ(backend_status_colour(Status::NotFetched{}, theme), theme.muted_foreground);
  EXPECT_EQ(backend_status_colour(Status::Refreshing{}, theme), theme.yellow);
  EXPECT_EQ(backend_status_colour(Status::Ready{3}, theme), theme.green);
  EXPECT_EQ(backend_status_colour(Status::Offline{}, theme), theme.red);
  EXPECT_EQ(backend_status_colour(Status::Failed{"boom"}, theme), theme.red);
}

}  // namespace
}  // namespace tarvin::frontend
