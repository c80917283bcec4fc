#pragma once

// The rows of the create dialog's two version selects: an ordered list of version identifiers,
// narrowed by a case-insensitive prefix search.
//
//   VersionList list({"1.20.1", "1.20", "23w31a"});
//   list.search(" 1.20.");     // matched: {"1.20.1"}

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/component/searchable_select.hpp"

namespace tarvin::frontend {

// One section without a header; a row's text and value are the identifier itself (the value a
// QByteArray of its bytes, so an identifier travels back unchanged).
class VersionList final : public component::SelectDelegate {
 public:
  explicit VersionList(std::vector<std::string> identifiers = {});

  // Over the rows shown now.
  std::size_t item_count() const noexcept { return matched_.size(); }
  std::optional<std::string_view> identifier(std::size_t row) const;
  std::optional<std::size_t> row_of(std::string_view identifier) const;

  int section_count() const override { return 1; }
  QString section_header(int) const override { return {}; }
  int row_count(int section) const override;
  std::optional<component::SelectItem> item(component::SelectPosition position) const override;
  std::optional<component::SelectPosition> position(const QVariant& value) const override;
  // Trims Unicode white space from the query, then keeps the identifiers whose lower-case form
  // (the full Unicode mapping) starts with the query's.
  void search(const QString& query) override;

 private:
  struct Entry {
    std::string id;
    QString text;
    QString lowered;
  };
  std::shared_ptr<const std::vector<Entry>> items_;
  std::vector<std::size_t> matched_;
  QString last_query_;
};

// The identifier a select's value stands for.
std::optional<std::string> version_of(const QVariant& value);

// The chosen identifier of a select over a VersionList.
std::optional<std::string> selected_version_id(const component::SearchableSelect& select);

// The choice after a replacement: the current one when still listed, else `preferred` when
// listed, else the first identifier; none for an empty list. Byte-for-byte comparisons.
std::optional<std::string> choice_after_replacement(const std::optional<std::string>& current,
                                                    const std::vector<std::string>& identifiers,
                                                    const std::optional<std::string>& preferred);

// Gives the select a new VersionList of `identifiers` and chooses as above.
void replace_version_items(component::SearchableSelect& select,
                           std::vector<std::string> identifiers,
                           const std::optional<std::string>& preferred);

}  // namespace tarvin::frontend
