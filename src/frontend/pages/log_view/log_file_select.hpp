#pragma once

// The log view's file select: the searchable select with one titled section per group of log
// files, each row a file's label standing for its path.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "frontend/component/searchable_select.hpp"
#include "frontend/pages/log_view/log_files.hpp"

namespace tarvin::frontend {

class LogFileSelectDelegate final : public component::SelectDelegate {
 public:
  explicit LogFileSelectDelegate(std::vector<LogFileGroup> groups);

  int section_count() const override;
  QString section_header(int section) const override;
  int row_count(int section) const override;
  std::optional<component::SelectItem> item(component::SelectPosition position) const override;
  std::optional<component::SelectPosition> position(const QVariant& value) const override;
  void search(const QString& query) override;

 private:
  std::vector<LogFileGroup> groups_;
  std::vector<LogFileSection> sections_;
};

QVariant log_path_value(const std::filesystem::path& path);
std::optional<std::filesystem::path> log_path_of(const QVariant& value);

// The select over `groups`, the first file (the launch log) chosen.
component::SearchableSelect* build_log_file_select(std::vector<LogFileGroup> groups,
                                                   QWidget* parent);

// New groups; the file at `path` stays chosen when it is still listed, else nothing is.
void replace_log_file_groups(component::SearchableSelect& select, std::vector<LogFileGroup> groups,
                             const std::filesystem::path& path);

}  // namespace tarvin::frontend
