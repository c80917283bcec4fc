#pragma once

// The kit's button, made from an element id: an optional icon (an SVG asset path such as
// "icons/refresh-cw.svg"), an optional label, a look and a size. It paints itself from the theme;
// while loading, a turning loader takes the icon's place.

#include <QAbstractButton>
#include <QIcon>
#include <QVariantAnimation>
#include <string>
#include <string_view>

namespace tarvin::frontend::component {

enum class ButtonVariant { Default, Primary, Danger, Outline, Ghost };
enum class ButtonSize { Default, Small, Compact };

class IconButton final : public QAbstractButton {
  Q_OBJECT
 public:
  // `id` becomes the objectName; the rest stays at the defaults until set.
  IconButton(std::string_view id, QWidget* parent);

  // An empty path removes the icon.
  void set_icon(std::string_view path);
  const std::string& icon_path() const noexcept { return icon_path_; }
  void set_label(const QString& label);
  void set_variant(ButtonVariant variant);
  ButtonVariant variant() const noexcept { return variant_; }
  void set_size(ButtonSize size);
  ButtonSize size_kind() const noexcept { return size_; }
  void set_selected(bool selected);
  bool selected() const noexcept { return selected_; }
  void set_loading(bool loading);
  bool loading() const noexcept { return loading_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int height_px() const;
  int icon_px() const;
  int padding_px() const;

  std::string icon_path_;
  QIcon icon_;
  QIcon loader_;
  ButtonVariant variant_ = ButtonVariant::Default;
  ButtonSize size_ = ButtonSize::Default;
  bool selected_ = false;
  bool loading_ = false;
  QVariantAnimation spin_;
};

// The button with the element id `id` and every other property at its default.
IconButton* id_button(std::string_view id, QWidget* parent);

}  // namespace tarvin::frontend::component
