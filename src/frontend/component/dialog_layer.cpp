/*
 * Stacks dialogs in one layer widget per window and keeps the keyboard focus inside the topmost
 * one. Opening wraps the content in a `Dialog`, appends it to `dialogs_`, shows it and focuses its
 * first Tab stop; a dismissal runs back through `dialog_closed`, which hides the layer once no
 * open dialog is left. The layer and its dialogs sit in no layout, so an event filter on the
 * window resizes them. A dialog being dismissed is marked by `closing_`, and `topmost` skips it,
 * which the focus guard and `close_topmost` rely on.
 */
#include "frontend/component/dialog_layer.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "frontend/component/theme.hpp"

namespace tarvin::frontend::component {
namespace {

// The kit's dialog surface; a press on it stays inside the dialog.
class DialogPanel final : public QWidget {
 public:
  explicit DialogPanel(QWidget* parent) : QWidget(parent) { setObjectName("dialog-panel"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Theme& theme = current_theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The large corner radius of the kit's panels, a step above the controls' radius.
    const qreal radius = theme.radius_px + 2;
    QPainterPath outline;
    // Half a pixel in on each side, the one-pixel border falls on whole pixels instead of blurring
    // over two.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(outline, theme.popover);
    painter.setPen(QPen(theme.border, 1));
    painter.drawPath(outline);
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The widgets that Tab may reach inside `root`, in focus-chain order.
std::vector<QWidget*> tab_stops(QWidget* root) {
  std::vector<QWidget*> stops;
  for (QWidget* widget = root->nextInFocusChain(); widget != root;
       widget = widget->nextInFocusChain()) {
    // The focus chain is a ring through the whole window, so widgets outside `root` turn up too
    // and are passed over.
    if (!root->isAncestorOf(widget)) continue;
    if (!widget->isVisibleTo(root) || !widget->isEnabled()) continue;
    if ((widget->focusPolicy() & Qt::TabFocus) == 0) continue;
    // A widget with a proxy hands its focus on; the proxy counts by itself if it lies in `root`.
    if (widget->focusProxy() != nullptr) continue;
    stops.push_back(widget);
  }
  return stops;
}

void focus_first_stop(Dialog* dialog) {
  auto stops = tab_stops(dialog);
  // With no stop inside, the dialog itself takes the focus, so that Escape still reaches its key
  // handler.
  QWidget* target = stops.empty() ? static_cast<QWidget*>(dialog) : stops.front();
  target->setFocus(Qt::PopupFocusReason);
}

}  // namespace

Dialog::Dialog(QWidget* content, DialogOptions options, QWidget* layer)
    : QWidget(layer), content_(content), options_(options) {
  setObjectName("dialog-overlay");
  setAttribute(Qt::WA_NoMousePropagation);
  const int unit = rem_of(this);
  const int margin = px(Space::One, unit);
  auto* veil = new QVBoxLayout(this);
  veil->setContentsMargins(margin, options_.top_offset_px.value_or(margin), margin, margin);
  // Asks whether an offset is given, not what it is: an offset of 0 still pins the content to the
  // top.
  const Qt::Alignment place =
      Qt::AlignHCenter | (options_.top_offset_px ? Qt::AlignTop : Qt::AlignVCenter);
  if (options_.framed) {
    panel_ = new DialogPanel(this);
    auto* padding = new QVBoxLayout(panel_);
    const int inner = px(Space::OneAndHalf, unit);
    padding->setContentsMargins(inner, inner, inner, inner);
    content_->setParent(panel_);
    padding->addWidget(content_);
  } else {
    content_->setParent(this);
    // Without a frame the content stands in for the panel, so the outside-press test measures
    // against it.
    panel_ = content_;
  }
  veil->addWidget(panel_, 0, place);
  // Changing its parent hid the content, so it has to be shown again.
  content_->show();
}

void Dialog::dismiss() {
  if (closing_) return;
  // Set before hide(): the focus that hiding moves on must not be pulled back into this dialog by
  // the layer.
  closing_ = true;
  // Read before hide(), which takes the focus away from the dialog's widgets.
  const bool had_focus = isAncestorOf(QApplication::focusWidget());
  hide();
  if (auto* layer = qobject_cast<DialogLayer*>(parentWidget())) layer->dialog_closed(this);
  if (had_focus && focus_before_ && focus_before_->isVisible() && focus_before_->isEnabled()) {
    focus_before_->setFocus(Qt::PopupFocusReason);
  }
  emit closed();
  // Deferred, because the dismissal may have come from this dialog's own key or mouse handler,
  // which is still running.
  deleteLater();
}

void Dialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_theme().overlay);
}

void Dialog::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (closing_ || event->button() != Qt::LeftButton) return;
  // Presses that the content leaves unhandled arrive here too.
  if (panel_->geometry().contains(event->position().toPoint())) return;
  if (options_.dismiss_on_outside_press) dismiss();
}

void Dialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (options_.dismiss_on_escape) dismiss();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Dialog::wheelEvent(QWheelEvent* event) { event->accept(); }

// Tab and Backtab go round the dialog's own controls and never into the page beneath.
bool Dialog::focusNextPrevChild(bool next) {
  auto stops = tab_stops(this);
  if (stops.empty()) return true;
  auto current = std::ranges::find(stops, QApplication::focusWidget());
  std::ptrdiff_t index = current == stops.end() ? -1 : current - stops.begin();
  const auto count = static_cast<std::ptrdiff_t>(stops.size());
  if (index < 0) {
    index = next ? 0 : count - 1;
  } else {
    // Adding `count - 1` steps back without going negative: with 3 stops, Backtab from 0 gives (0
    // + 2) % 3 = 2, and Tab from 2 gives 3 % 3 = 0.
    index = (index + (next ? 1 : count - 1)) % count;
  }
  stops[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason
                                                        : Qt::BacktabFocusReason);
  return true;
}

DialogLayer::DialogLayer(QWidget* window) : QWidget(window) {
  setObjectName("dialog-layer");
  setGeometry(window->rect());
  hide();
  window->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { keep_focus_inside(now); });
}

DialogLayer& DialogLayer::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (auto* layer = window->findChild<DialogLayer*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *layer;
  }
  return *new DialogLayer(window);
}

Dialog* DialogLayer::open(QWidget* content, DialogOptions options) {
  QWidget* focus_before = QApplication::focusWidget();
  auto* dialog = new Dialog(content, options, this);
  dialog->focus_before_ = focus_before;
  dialog->setGeometry(rect());
  // Listed before it is shown, so that it is already the topmost dialog when the focus moves into
  // it.
  dialogs_.emplace_back(dialog);
  setGeometry(parentWidget()->rect());
  show();
  raise();
  dialog->show();
  dialog->raise();
  focus_first_stop(dialog);
  return dialog;
}

Dialog* DialogLayer::topmost() const {
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
    if (*it && !(*it)->closing()) return *it;
  }
  return nullptr;
}

std::vector<Dialog*> DialogLayer::open_dialogs() const {
  std::vector<Dialog*> open;
  for (const QPointer<Dialog>& dialog : dialogs_) {
    if (dialog && !dialog->closing()) open.push_back(dialog);
  }
  return open;
}

bool DialogLayer::close_topmost() {
  Dialog* dialog = topmost();
  if (dialog == nullptr) return false;
  dialog->dismiss();
  return true;
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    for (const QPointer<Dialog>& dialog : dialogs_) {
      if (dialog) dialog->setGeometry(rect());
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DialogLayer::dialog_closed(Dialog* dialog) {
  std::erase_if(dialogs_, [dialog](const QPointer<Dialog>& held) {
    return held == nullptr || held == dialog;
  });
  // A layer left visible would lie over the whole window and keep presses from the page.
  if (topmost() == nullptr) hide();
}

void DialogLayer::keep_focus_inside(QWidget* now) {
  Dialog* top = topmost();
  // Focus that goes to no widget, or to another window such as a pop-up, is left alone.
  if (top == nullptr || now == nullptr || now->window() != window()) return;
  if (now == top || top->isAncestorOf(now)) return;
  // This changes the focus again and so calls back in here; that call finds the focus inside `top`
  // and returns.
  focus_first_stop(top);
}

}  // namespace tarvin::frontend::component
