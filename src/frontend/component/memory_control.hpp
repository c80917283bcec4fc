#pragma once

// The memory control of the instance page: a slider from 1 GB to the machine's memory, a GB field
// with step buttons ("memory-input"), a reset to the pack default ("memory-reset") and a note
// naming the default or warning above 75 % of the machine's memory. Every committed change leaves
// as SetMemoryOverride; a drag commits once, on release.

#include <QAbstractSpinBox>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/ui_command.hpp"

class QLabel;

namespace tarvin::frontend::component {

class IconButton;
class MemoryScale;

// The GB field: every text is accepted while typing; Enter and focus-out commit, a step button or
// key steps.
class MemoryInput final : public QAbstractSpinBox {
  Q_OBJECT

 public:
  explicit MemoryInput(QWidget* parent);

  // The control rewrites the text; tests type into it.
  using QAbstractSpinBox::lineEdit;

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 signals:
  void stepped(bool up);

 protected:
  StepEnabled stepEnabled() const override;
};

class MemoryControl final : public QWidget {
  Q_OBJECT

 public:
  using Send = std::function<void(bridge::UiCommand)>;

  // `system_mib` is the machine's memory (system_memory_mib() outside tests).
  MemoryControl(Send send, std::uint64_t system_mib, QWidget* parent);

  // Binds the control to an instance. The shown value follows the stored override, else the pack
  // default, unless the user is dragging the slider or editing the field: the page refreshes on
  // every progress event, which would snap a drag back.
  void refresh(const std::string& handle, std::optional<std::uint64_t> pack_default_mb,
               std::optional<std::uint64_t> override_mb);

  void set_memory_value(std::uint64_t requested_mb);
  std::uint64_t value_mb() const noexcept { return value_mb_; }
  std::uint64_t max_mb() const noexcept { return max_mb_; }

  // The texts, units and the pack default's tick as the language and the values are now.
  void refresh_texts();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void on_step(bool up);
  void on_slider(int position, bool commit);
  void commit_input();
  void reset_to_pack_default();
  void send_value();
  void sync_input();

  Send send_;
  std::uint64_t system_mib_;
  std::uint64_t max_mb_;
  std::optional<std::uint64_t> pack_default_mb_;
  std::optional<std::string> handle_;
  std::uint64_t value_mb_;
  QSlider* slider_;
  MemoryInput* input_;
  IconButton* reset_;
  MemoryScale* scale_;
  QLabel* min_label_;
  QLabel* max_label_;
  QWidget* tick_;
  QLabel* unit_;
  QLabel* note_;
};

}  // namespace tarvin::frontend::component
