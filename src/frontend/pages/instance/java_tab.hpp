#pragma once

// The instance page's Java & memory: the shared memory control, the Java path with Save, Find
// and Browse, the garbage-collector preset and the extra JVM options. The two inputs and the
// memory control outlive the tab's instance; the instance page refills them when another
// instance opens.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/views.hpp"
#include "frontend/context.hpp"
#include "utils/jvm_gc_preset.hpp"

class QLabel;
class QLineEdit;

namespace tarvin::frontend {

namespace component {
class BlockColumn;
class IconButton;
class MemoryControl;
class SegmentedTabBar;
}  // namespace component

// Asks the user for one file (no folders, no filter) without blocking: `done` gets the chosen
// path, or none when the picker was cancelled or failed.
class JavaPathPicker {
 public:
  using Done = std::function<void(std::optional<QString> path)>;
  virtual ~JavaPathPicker() = default;
  virtual void pick(QWidget* parent, Done done) = 0;
};

// The platform's file dialog, opened with open().
std::unique_ptr<JavaPathPicker> file_dialog_java_path_picker();

// The input's text without surrounding white space, or none when nothing is left.
std::optional<std::string> trimmed_value(const QLineEdit& input);

// A chosen path as UTF-8, whatever cannot be represented as U+FFFD; never trimmed.
std::string picked_path_text(const QString& path);

struct JavaTabParts {
  QLineEdit* java_path_input = nullptr;
  QLineEdit* jvm_options_input = nullptr;
  component::MemoryControl* memory_control = nullptr;
  // Marks the handle resolving and asks the backend to find a Java.
  std::function<void(const std::string& handle)> find_java;
};

class JavaTab final : public QWidget {
 public:
  // Takes the parts into its layout.
  JavaTab(const LauncherContext& context, JavaTabParts parts, QWidget* parent);

  void set_picker(std::unique_ptr<JavaPathPicker> picker);
  void show_view(const bridge::InstanceView& view);

 private:
  void browse();

  LauncherContext context_;
  JavaTabParts parts_;
  std::unique_ptr<JavaPathPicker> picker_;
  std::string handle_;
  std::vector<utils::JvmGcPreset> presets_;

  component::BlockColumn* memory_section_;
  component::BlockColumn* java_section_;
  QWidget* path_block_;
  QLabel* path_label_;
  QLabel* requires_;
  component::IconButton* java_set_;
  component::IconButton* java_find_;
  component::IconButton* java_browse_;
  QLabel* java_status_;
  QLabel* lock_notice_;
  QLabel* gc_label_;
  component::SegmentedTabBar* gc_;
  QLabel* jvm_label_;
  component::IconButton* save_jvm_;
};

}  // namespace tarvin::frontend
