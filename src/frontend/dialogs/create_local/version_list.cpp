/*
 * Keeps the full identifier list fixed and expresses a search as a list of indices into it, so
 * rows seen by the select are positions among the matches, not in the original list. Choices
 * travel as byte values and are turned back into identifiers here. Replacing a select's items
 * reads the old choice first, then installs a new list and selects a row in it.
 */
#include "frontend/dialogs/create_local/version_list.hpp"

#include <QByteArray>
#include <algorithm>
#include <utility>

#include "utils/text/text.hpp"

namespace tarvin::frontend {
namespace {

QVariant value_of(std::string_view id) {
  return QVariant(QByteArray(id.data(), static_cast<qsizetype>(id.size())));
}

}  // namespace

VersionList::VersionList(std::vector<std::string> identifiers) {
  auto entries = std::make_shared<std::vector<Entry>>();
  entries->reserve(identifiers.size());
  for (std::string& id : identifiers) {
    QString text = QString::fromStdString(id);
    // Lowered once here, so each search lowers only the query.
    QString lowered = text.toLower();
    // The text is made from the identifier before this move empties it.
    entries->push_back({std::move(id), std::move(text), std::move(lowered)});
  }
  // With no search yet, every row maps to the entry of the same index.
  matched_.resize(entries->size());
  for (std::size_t i = 0; i < matched_.size(); ++i) matched_[i] = i;
  items_ = std::move(entries);
}

std::optional<std::string_view> VersionList::identifier(std::size_t row) const {
  if (row >= matched_.size()) return std::nullopt;
  return (*items_)[matched_[row]].id;
}

// Looks through the matched rows only, so an identifier hidden by the search is not found; for
// duplicates the first row is returned.
std::optional<std::size_t> VersionList::row_of(std::string_view identifier) const {
  for (std::size_t row = 0; row < matched_.size(); ++row) {
    if ((*items_)[matched_[row]].id == identifier) return row;
  }
  return std::nullopt;
}

int VersionList::row_count(int section) const {
  return section == 0 ? static_cast<int>(matched_.size()) : 0;
}

std::optional<component::SelectItem> VersionList::item(component::SelectPosition position) const {
  // Negative rows are turned away before the cast, which would otherwise make them huge unsigned
  // numbers.
  if (position.section != 0 || position.row < 0) return std::nullopt;
  const auto row = static_cast<std::size_t>(position.row);
  if (row >= matched_.size()) return std::nullopt;
  const Entry& entry = (*items_)[matched_[row]];
  return component::SelectItem{entry.text, value_of(entry.id)};
}

std::optional<component::SelectPosition> VersionList::position(const QVariant& value) const {
  const std::optional<std::string> id = version_of(value);
  if (!id) return std::nullopt;
  const auto row = row_of(*id);
  if (!row) return std::nullopt;
  return component::SelectPosition{0, static_cast<int>(*row)};
}

void VersionList::search(const QString& query) {
  // The trimming helper works on UTF-8 text, hence the trip through std::string and back.
  const std::string typed = query.toStdString();
  const QString trimmed = QString::fromStdString(std::string(utils::trim_white_space(typed)));
  // The stored query starts empty, which agrees with the constructor's full match list, so an
  // initial empty search can return at once.
  if (trimmed == last_query_) return;
  last_query_ = trimmed;
  const QString wanted = trimmed.toLower();
  matched_.clear();
  // Matching starts from all entries, not the previous matches, so shortening "1.20." to "1.2"
  // brings rows back. An empty query is a prefix of everything and restores the whole list in
  // order.
  for (std::size_t i = 0; i < items_->size(); ++i) {
    if ((*items_)[i].lowered.startsWith(wanted)) matched_.push_back(i);
  }
}

std::optional<std::string> version_of(const QVariant& value) {
  // A value of another type is no identifier; without this test, toByteArray could convert a
  // string or number into one.
  if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray bytes = value.toByteArray();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> selected_version_id(const component::SearchableSelect& select) {
  if (!select.has_choice()) return std::nullopt;
  return version_of(select.selected_value());
}

std::optional<std::string> choice_after_replacement(const std::optional<std::string>& current,
                                                    const std::vector<std::string>& identifiers,
                                                    const std::optional<std::string>& preferred) {
  auto listed = [&](const std::string& id) {
    return std::find(identifiers.begin(), identifiers.end(), id) != identifiers.end();
  };
  if (current && listed(*current)) return current;
  if (preferred && listed(*preferred)) return preferred;
  if (!identifiers.empty()) return identifiers.front();
  return std::nullopt;
}

void replace_version_items(component::SearchableSelect& select,
                           std::vector<std::string> identifiers,
                           const std::optional<std::string>& preferred) {
  // Must run before the identifiers are moved away and before the new delegate replaces the one
  // the current choice came from.
  const std::optional<std::string> next =
      choice_after_replacement(selected_version_id(select), identifiers, preferred);
  auto list = std::make_unique<VersionList>(std::move(identifiers));
  // The new list is unfiltered, so the row equals the first index in the identifiers: keeping
  // "1.20" in {"1.21", "1.20"} gives row 1. Only an empty list gives no row.
  const std::optional<std::size_t> row = next ? list->row_of(*next) : std::nullopt;
  select.set_delegate(std::move(list));
  if (row) {
    select.set_selected(component::SelectPosition{0, static_cast<int>(*row)});
  } else {
    select.set_selected(std::nullopt);
  }
}

}  // namespace tarvin::frontend
