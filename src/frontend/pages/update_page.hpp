#pragma once

// The self-update screen: what the update does, its download progress, and on a failure the one
// way back to the launcher.

#include <QWidget>
#include <optional>
#include <string>

#include "bridge/update_state.hpp"
#include "frontend/context.hpp"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tarvin::frontend {

// What the screen shows for one state, in the current language.
struct UpdateScreen {
  std::string text;  // the status or failure text
  bool progress = false;
  float fraction = 0;  // of the bar, 0 to 1
  std::string sizes;   // "1.5 / 10.0 MB"
  bool proceed = false;
  float gap_rem = 0.75f;
  std::optional<int> width_px;  // none: as wide as the content
  friend bool operator==(const UpdateScreen&, const UpdateScreen&) = default;
};

inline constexpr int kUpdateColumnWidth = 340;

// None for no status and for the two finishing states, which never make a screen. A backend
// that is gone (`backend_gone`, its error or empty) is what the screen says instead.
std::optional<UpdateScreen> update_screen(const std::optional<bridge::UpdateState>& status,
                                          const std::optional<std::string>& backend_gone = {});

// A 6 px rounded track with a fill as wide as the fraction.
class UpdateProgressBar final : public QWidget {
 public:
  explicit UpdateProgressBar(QWidget* parent = nullptr);
  void set_fraction(float fraction);
  float fraction() const noexcept { return fraction_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float fraction_ = 0;
};

class UpdatePage final : public QWidget {
 public:
  UpdatePage(LauncherContext context, QWidget* parent = nullptr);

 private:
  void refresh();

  LauncherContext context_;
  QWidget* column_;
  QVBoxLayout* column_layout_;
  QLabel* status_;
  QWidget* progress_block_;
  UpdateProgressBar* bar_;
  QLabel* sizes_;
  QPushButton* proceed_;
};

}  // namespace tarvin::frontend
