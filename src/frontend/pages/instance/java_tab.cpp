/*
 * Builds the Java & memory page of an instance once, then refills it from each view passed to
 * show_view. Clicks change no stored setting here: they send a command through the context,
 * carrying the handle that show_view saved last. The preset list ties the two halves together,
 * since show_view fills it in the order of the bar's labels and a click's index is looked up in
 * it. Picking a file goes through a replaceable picker whose answer arrives later, so that answer
 * carries its own copies of what it needs.
 */
#include "frontend/pages/instance/java_tab.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/memory_control.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/pages/instance/instance_rules.hpp"
#include "frontend/pages/instance/page_text.hpp"
#include "frontend/texts.hpp"
#include "utils/text/text.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;
using instance_page::pick;
using instance_page::qs;

// Holds no state of its own: each pick makes a separate dialog that deletes itself on closing, and
// the callbacks never refer back to the picker.
class FileDialogPicker final : public JavaPathPicker {
 public:
  void pick(QWidget* parent, Done done) override {
    auto* dialog = new QFileDialog(parent);
    // Qt's own dialog, where there is no platform one, is made of stock buttons and inputs.
    component::style_control(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Both handlers below run after pick has returned, so the flag they share lives on the heap,
    // owned by their closures.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done, answered](const QString& file) {
                       *answered = true;
                       if (!file.isEmpty()) done(file);
                     });
    // finished is emitted for acceptance and cancelling alike. The flag tells them apart: a
    // cancelled dialog leaves it false and reports none, while a selection has already set it and
    // must not be answered a second time.
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
      if (!*answered) done(std::nullopt);
    });
    // open() returns at once instead of running a nested event loop, which is why done is copied
    // into the handlers.
    dialog->open();
  }
};

// Starts without text; show_view writes it on each call, so a change of language reaches the
// label.
QLabel* plain_label(QWidget* parent) {
  return component::text_box({}, 14, QFont::Normal, std::nullopt, parent);
}

// A null icon gives a button with text alone, as both Save buttons use.
component::IconButton* text_button(const char* id, const char* icon, QWidget* parent) {
  auto* button = component::id_button(id, parent);
  button->set_variant(component::ButtonVariant::Outline);
  if (icon != nullptr) button->set_icon(icon);
  return button;
}

// Puts the widgets side by side and makes the line their parent. Only the widget equal to
// stretched gets the spare width; with nullptr none matches, and the caller has to deal with the
// space left over.
QWidget* line_of(std::initializer_list<QWidget*> widgets, QWidget* stretched, QWidget* parent) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(px(Space::Half));
  for (QWidget* widget : widgets) {
    widget->setParent(line);
    layout->addWidget(widget, widget == stretched ? 1 : 0);
  }
  return line;
}

// A padded block inside a section card.
QWidget* padded(QWidget* content, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(px(Space::One), px(Space::ThreeQuarters), px(Space::One),
                             px(Space::ThreeQuarters));
  layout->setSpacing(px(Space::ThreeEighths));
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

}  // namespace

std::unique_ptr<JavaPathPicker> file_dialog_java_path_picker() {
  return std::make_unique<FileDialogPicker>();
}

std::optional<std::string> trimmed_value(const QLineEdit& input) {
  const std::string text = input.text().toStdString();
  // The view points into text, so text has to stay a named local until the result is copied out.
  // An input of "  -Xss2m " gives "-Xss2m", and one of spaces alone gives none.
  const std::string_view trimmed = utils::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string picked_path_text(const QString& path) {
  // toUcs4 turns every unpaired surrogate into U+FFFD.
  const QList<uint> code_points = path.toUcs4();
  // uint and char32_t are both 32 bits wide here, hence the cast, and the size is passed because
  // the list has no terminator. A valid pair such as D83D DE00 arrives as the single code point
  // 1F600 and survives; a lone D83D has become FFFD.
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()),
                           code_points.size())
      .toStdString();
}

// Both inputs and the memory control must be non-null, as they are moved into the layout without a
// check. Most texts stay empty until the first show_view; the "Java" title reads the same in both
// languages and is set once.
JavaTab::JavaTab(const LauncherContext& context, JavaTabParts parts, QWidget* parent)
    : QWidget(parent),
      context_(context),
      parts_(std::move(parts)),
      picker_(file_dialog_java_path_picker()) {
  setObjectName("instance-java");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(Space::OneAndHalf));

  memory_section_ = component::section_title({}, this);
  auto* memory_card = component::section_card(memory_section_);
  memory_section_->add(memory_card);
  memory_card->add(padded(parts_.memory_control, memory_card));
  column->addWidget(memory_section_);

  java_section_ = component::section_title(QStringLiteral("Java"), this);
  auto* java_card = component::section_card(java_section_);
  java_section_->add(java_card);

  // Groups everything the lock hides, so show_view can swap it for the notice with one visibility
  // call each.
  path_block_ = new QWidget(java_card);
  auto* path = new QVBoxLayout(path_block_);
  path->setContentsMargins(0, 0, 0, 0);
  path->setSpacing(px(Space::ThreeEighths));
  path_label_ = plain_label(path_block_);
  requires_ = component::muted_text({}, path_block_);
  requires_->setObjectName("java-required");
  auto* header = line_of({path_label_, requires_}, nullptr, path_block_);
  // The cast holds because line_of builds its line on a QHBoxLayout. The trailing stretch keeps
  // the label and the requirement together at the left.
  static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
  path->addWidget(header);
  java_set_ = text_button("java-set", nullptr, path_block_);
  java_find_ = text_button("java-find", "icons/search.svg", path_block_);
  java_browse_ = text_button("java-browse", "icons/folder-open.svg", path_block_);
  // A layout leaves an explicitly hidden widget hidden when it takes it in, so the input is marked
  // shown first.
  parts_.java_path_input->show();
  path->addWidget(line_of({parts_.java_path_input, java_set_, java_find_, java_browse_},
                          parts_.java_path_input, path_block_));
  java_status_ = component::muted_text({}, path_block_);
  java_status_->setObjectName("java-status");
  path->addWidget(java_status_);
  lock_notice_ = component::muted_text({}, java_card);
  lock_notice_->setObjectName("java-lock-notice");
  lock_notice_->setWordWrap(true);
  auto* top = new QWidget(java_card);
  auto* top_layout = new QVBoxLayout(top);
  top_layout->setContentsMargins(0, 0, 0, 0);
  top_layout->addWidget(path_block_);
  top_layout->addWidget(lock_notice_);
  java_card->add(padded(top, java_card));
  java_card->add(component::row_divider(java_card));

  auto* gc_block = new QWidget(java_card);
  auto* gc = new QVBoxLayout(gc_block);
  gc->setContentsMargins(0, 0, 0, 0);
  gc->setSpacing(px(Space::ThreeEighths));
  gc_label_ = plain_label(gc_block);
  gc_ = new component::SegmentedTabBar("jvm-gc", {}, 0, gc_block);
  gc->addWidget(gc_label_);
  gc->addWidget(gc_, 0, Qt::AlignLeft);
  java_card->add(padded(gc_block, java_card));
  java_card->add(component::row_divider(java_card));

  auto* jvm_block = new QWidget(java_card);
  auto* jvm = new QVBoxLayout(jvm_block);
  jvm->setContentsMargins(0, 0, 0, 0);
  jvm->setSpacing(px(Space::ThreeEighths));
  jvm_label_ = plain_label(jvm_block);
  save_jvm_ = text_button("save-jvm-opts", nullptr, jvm_block);
  parts_.jvm_options_input->show();
  jvm->addWidget(jvm_label_);
  jvm->addWidget(
      line_of({parts_.jvm_options_input, save_jvm_}, parts_.jvm_options_input, jvm_block));
  java_card->add(padded(jvm_block, java_card));
  column->addWidget(java_section_);
  column->addStretch(1);

  // The text is read at the click, and a blank input sends none rather than an empty string.
  connect(java_set_, &QAbstractButton::clicked, this, [this] {
    context_.send(bridge::SetJavaPath{handle_, trimmed_value(*parts_.java_path_input)});
  });
  connect(save_jvm_, &QAbstractButton::clicked, this, [this] {
    context_.send(bridge::SetJvmOptions{handle_, trimmed_value(*parts_.jvm_options_input)});
  });
  // find_java may be unset, and calling an empty std::function would throw.
  connect(java_find_, &QAbstractButton::clicked, this, [this] {
    if (parts_.find_java) parts_.find_java(handle_);
  });
  connect(java_browse_, &QAbstractButton::clicked, this, [this] { browse(); });
  connect(gc_, &component::SegmentedTabBar::requested, this, [this](int index) {
    // Only a change of entry sends: the entry shown selected is what is stored, or Default
    // standing in for a preset this Java cannot use, which stays untouched until a real pick.
    if (index < 0 || index == gc_->selected()) return;
    // The index is a position, not a preset value: with Java 17 the list has no ZGC and index 1 is
    // G1GC, with Java 21 index 1 is ZGC.
    if (auto preset = gc_preset_at(presets_, static_cast<std::size_t>(index))) {
      context_.send(bridge::SetGcPreset{handle_, *preset});
    }
  });
}

// A null picker is accepted and turns Browse into a click without effect.
void JavaTab::set_picker(std::unique_ptr<JavaPathPicker> picker) { picker_ = std::move(picker); }

// The callback captures copies instead of this, so a late answer never reads members that another
// show_view has replaced. None or an empty path sends nothing, which leaves the stored path as it
// was.
void JavaTab::browse() {
  if (!picker_) return;
  // The answer acts on the instance the tab showed at the click, whatever shows by then.
  picker_->pick(this, [handle = handle_, context = context_](std::optional<QString> path) {
    if (!path || path->isEmpty()) return;
    context.send(bridge::SetJavaPath{handle, picked_path_text(*path)});
  });
}

// Can be called again for the same or another instance. It leaves the text of both inputs alone,
// so a refresh does not wipe what the user is typing.
void JavaTab::show_view(const bridge::InstanceView& view) {
  handle_ = view.handle;
  memory_section_->title()->setText(pick({"Память", "Memory"}));
  // The control's units follow a change of language too.
  if (parts_.memory_control) parts_.memory_control->refresh_texts();

  // Only the path controls are locked; the preset bar and the JVM options stay usable.
  const bool locked = java_path_locked(view);
  path_block_->setVisible(!locked);
  lock_notice_->setVisible(locked);
  lock_notice_->setText(pick({"Дождитесь завершения локальной установки, чтобы настроить Java.",
                              "Wait for the local install to finish before configuring Java."}));
  path_label_->setText(pick({"Путь к Java", "Java path"}));
  requires_->setVisible(view.required_java.has_value());
  if (view.required_java) {
    requires_->setText(
        qs(fmt::format(fmt::runtime(utils::Tr{"Требуется Java {}", "Requires Java {}"}.text()),
                       *view.required_java)));
  }
  java_set_->set_label(pick({"Сохранить", "Save"}));
  java_find_->set_label(pick(texts::kFind));
  java_browse_->set_label(pick({"Выбрать", "Browse"}));
  QString status;
  if (!locked) {
    const JavaResolveCache& java = *context_.java_resolve;
    // Pending is tested first so that an older result cannot show during a new search. A handle
    // with no result yet, or with a Java found, leaves the line empty and therefore hidden.
    if (java.is_pending(view.handle)) {
      status = pick({"Определение...", "Resolving..."});
    } else if (auto found = java.results().find(view.handle);
               found != java.results().end() && !found->second) {
      status = pick({"Java не найдена", "Java not found"});
    }
  }
  java_status_->setText(status);
  java_status_->setVisible(!status.isEmpty());

  gc_label_->setText(pick({"Пресет опций GC", "GC options preset"}));
  const std::uint64_t major = java_major(view.required_java);
  // The list, the labels and the selected index must be rebuilt together from the same major. With
  // no required version the major is 8, so ZGC is not offered.
  presets_ = gc_presets(major);
  QStringList labels;
  for (const utils::JvmGcPreset preset : presets_) {
    // The override matters only for Default's text: on Java 21, 8192 MiB names ZGC and 8191 names
    // G1GC.
    labels << qs(gc_entry_label(preset, major, memory_override_of(view)));
  }
  gc_->set_labels(labels);
  // Set after the labels because the index refers to the new list. A stored ZGC under Java 17 is
  // not in it, so Default is shown.
  gc_->set_selected(static_cast<int>(selected_gc_index(presets_, view.jvm_gc_opts)));

  jvm_label_->setText(pick({"Дополнительные опции JVM", "Additional JVM options"}));
  save_jvm_->set_label(pick({"Сохранить", "Save"}));
}

}  // namespace tarvin::frontend
