/*
 * Presents grouped log files to the searchable select as sections and rows, with the file's path
 * as each row's value. The groups are kept whole, and a second list of indices says which groups
 * and files are shown; a search replaces only that list. Lookups go through the indices, so a
 * position holds only until the next search or new delegate, while a path can be looked up again.
 */
#include "frontend/pages/log_view/log_file_select.hpp"

#include <utility>

namespace tarvin::frontend {

namespace {

QString text_of(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The sections are built from the member because the parameter has been moved from by then; this
// needs groups_ to stay declared before sections_.
LogFileSelectDelegate::LogFileSelectDelegate(std::vector<LogFileGroup> groups)
    : groups_(std::move(groups)), sections_(all_log_file_sections(groups_)) {}

int LogFileSelectDelegate::section_count() const { return static_cast<int>(sections_.size()); }

QString LogFileSelectDelegate::section_header(int section) const {
  if (section < 0 || section >= section_count()) return {};
  return text_of(groups_[sections_[static_cast<std::size_t>(section)].group].title);
}

int LogFileSelectDelegate::row_count(int section) const {
  if (section < 0 || section >= section_count()) return 0;
  return static_cast<int>(sections_[static_cast<std::size_t>(section)].rows.size());
}

std::optional<component::SelectItem> LogFileSelectDelegate::item(
    component::SelectPosition position) const {
  // row_count gives 0 for a section out of range, so this one test rejects a bad section as well
  // as a bad row.
  if (position.row < 0 || position.row >= row_count(position.section)) return std::nullopt;
  const LogFileSection& section = sections_[static_cast<std::size_t>(position.section)];
  // A shown row is not a file index: with rows {1, 3}, row 1 stands for files[3].
  const LogFile& file =
      groups_[section.group].files[section.rows[static_cast<std::size_t>(position.row)]];
  return component::SelectItem{text_of(file.label), log_path_value(file.path)};
}

std::optional<component::SelectPosition> LogFileSelectDelegate::position(
    const QVariant& value) const {
  const auto path = log_path_of(value);
  if (!path) return std::nullopt;
  // Looks through the shown rows only, so a file hidden by the search has no position.
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const LogFileSection& section = sections_[s];
    for (std::size_t r = 0; r < section.rows.size(); ++r) {
      if (same_log_path(groups_[section.group].files[section.rows[r]].path, *path))
        return component::SelectPosition{static_cast<int>(s), static_cast<int>(r)};
    }
  }
  return std::nullopt;
}

void LogFileSelectDelegate::search(const QString& query) {
  const QByteArray utf8 = query.toUtf8();
  // Searches the full groups, not the last result, so shortening the query brings rows back.
  sections_ = search_log_files(groups_, std::string_view(utf8.constData(), utf8.size()));
}

QVariant log_path_value(const std::filesystem::path& path) { return QVariant::fromValue(path); }

std::optional<std::filesystem::path> log_path_of(const QVariant& value) {
  if (!value.canConvert<std::filesystem::path>()) return std::nullopt;
  return value.value<std::filesystem::path>();
}

component::SearchableSelect* build_log_file_select(std::vector<LogFileGroup> groups,
                                                   QWidget* parent) {
  // Position {0, 0} counts on a first group with a file, which collect_log_files provides.
  auto* select =
      new component::SearchableSelect(std::make_unique<LogFileSelectDelegate>(std::move(groups)),
                                      component::SelectPosition{0, 0}, parent);
  select->setObjectName("log-file-select");
  return select;
}

void replace_log_file_groups(component::SearchableSelect& select, std::vector<LogFileGroup> groups,
                             const std::filesystem::path& path) {
  // The new delegate goes in first, since the position below must be looked up in the new groups.
  select.set_delegate(std::make_unique<LogFileSelectDelegate>(std::move(groups)));
  // The select keeps its old choice by value; the view's own file decides here.
  select.set_selected(select.delegate().position(log_path_value(path)));
}

}  // namespace tarvin::frontend
