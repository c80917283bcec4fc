/*
 * Builds the modal sign-in card and keeps it in step with the session. All updating runs through
 * refresh(): it reads the session's target and prompt and the instance list, turns them into
 * strings with sign_in_texts(), then either hides the panel or fills the widgets and shows it over
 * the host. Changes of the session, the instances and the settings lead there, so texts and names
 * are made anew each time. The buttons act outwards and leave the card up: one sends CancelAuth,
 * the other hands url_ to the link opener. url_, qr_id_ and focus_before_ carry state from one
 * refresh to the next.
 */
#include "frontend/component/sign_in_panel.hpp"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/entity/auth_session.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend::component {
namespace {

using utils::Tr;

constexpr int kQrPadding = px(Space::Quarter);

// The text of the panel's lines: selectable, so a link or code can be copied by hand.
QLabel* id_text(std::string_view id, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(qs(id));
  // Names, links and codes come from outside, so characters such as "<" or "&" must show as typed
  // instead of being read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The white box the QR code stands on, so it reads on a dark theme.
class QrBox final : public QLabel {
 public:
  explicit QrBox(QWidget* parent) : QLabel(parent) {
    setObjectName("auth-qr");
    setContentsMargins(kQrPadding, kQrPadding, kQrPadding, kQrPadding);
    setStyleSheet(QStringLiteral("QLabel#auth-qr { background: white; border-radius: %1px; }")
                      .arg(current_theme().radius_px));
    // The box keeps the size of its pixmap plus the padding, so the white does not stretch across
    // the row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
};

}  // namespace

std::string auth_context_text(std::string_view name) {
  // The format string is picked by language at run time, so fmt cannot check it while compiling:
  // both translations must hold the same placeholders in the same order.
  return fmt::format(fmt::runtime(Tr{"Вход для запуска {}", "Signing in to launch {}"}.text()),
                     name);
}

std::optional<SignInTexts> sign_in_texts(const std::optional<bridge::AuthTarget>& target,
                                         const std::optional<bridge::AuthPrompt>& prompt,
                                         std::span<const bridge::InstanceView> instances) {
  // refresh() takes this as the order to hide, even when a target is set.
  if (!prompt) return std::nullopt;
  SignInTexts texts;
  if (target) {
    if (const auto* instance = std::get_if<bridge::AuthTarget::Instance>(&*target)) {
      // The handle serves as the name until a view matches it, so an instance that is not in the
      // list still gets a context line.
      std::string_view name = instance->handle;
      for (const auto& view : instances) {
        if (view.handle == instance->handle) {
          name = view.display_name;
          break;
        }
      }
      texts.context = auth_context_text(name);
    } else {
      texts.context = texts::kAddAccount.str();
    }
  }
  texts.url = prompt->url();
  if (const auto* link_code = std::get_if<bridge::AuthPrompt::LinkCode>(&*prompt)) {
    texts.instruction =
        fmt::format(fmt::runtime(Tr{"Продолжите авторизацию в браузере: {}\nКод: {}",
                                    "Continue authentication in your browser: {}\nCode: {}"}
                                     .text()),
                    link_code->url, link_code->code);
    // Filled just for a link code; for other prompts it stays empty and refresh() hides its line.
    texts.device_code = fmt::format(
        fmt::runtime(Tr{"Введите этот код: {}", "Enter this code: {}"}.text()), link_code->code);
  } else {
    texts.instruction = fmt::format(fmt::runtime(Tr{"Продолжите авторизацию в браузере: {}",
                                                    "Continue authentication in your browser: {}"}
                                                     .text()),
                                    texts.url);
  }
  return texts;
}

SignInPanel::SignInPanel(const LauncherContext& context, QWidget* host)
    : QWidget(host), context_(context) {
  setObjectName("auth-panel");
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  overlay_ = modal_overlay(this);
  fill->addWidget(overlay_);
  card_ = titled_panel({}, overlay_);
  overlay_->add(card_);

  context_line_ = id_text("auth-context", card_);
  instruction_ = id_text("auth-instruction", card_);
  device_code_ = id_text("auth-device-code", card_);
  card_->add(context_line_);
  card_->add(instruction_);
  card_->add(device_code_);

  qr_row_ = new QWidget(card_);
  auto* centred = new QHBoxLayout(qr_row_);
  centred->setContentsMargins(0, 0, 0, 0);
  qr_ = new QrBox(qr_row_);
  centred->addStretch(1);
  centred->addWidget(qr_);
  centred->addStretch(1);
  card_->add(qr_row_);

  open_link_ = id_button("auth-open-link", card_);
  open_link_->set_variant(ButtonVariant::Primary);
  open_link_->set_icon("icons/external-link.svg");
  card_->add(open_link_);

  auto* cancel_row = new QWidget(card_);
  auto* right = new QHBoxLayout(cancel_row);
  right->setContentsMargins(0, 0, 0, 0);
  right->addStretch(1);
  cancel_ = id_button("auth-cancel", cancel_row);
  right->addWidget(cancel_);
  card_->add(cancel_row);

  connect(open_link_, &QAbstractButton::clicked, this, [this] { open_link(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { cancel(); });
  connect(context_.auth_session, &AuthSession::changed, this, [this] { refresh(); });
  connect(context_.instances, &InstanceEntries::changed, this, [this] { refresh(); });
  connect(context_.settings, &LauncherSettingsEntries::changed, this, [this] { refresh(); });
  // A child widget is not told when its parent resizes, so the panel watches the host to go on
  // covering it.
  host->installEventFilter(this);
  setGeometry(host->rect());
  // Comes last because it uses the widgets made above, and because a prompt may already be
  // waiting.
  refresh();
}

void SignInPanel::cancel() const { context_.send(bridge::CancelAuth{}); }

void SignInPanel::open_link() const {
  // Only http and https links reach the browser; anything else stays on screen unopened.
  auto link = utils::platform::openable_link(url_);
  if (!link || !context_.openers.links) return;
  (void)context_.openers.links->open_link(*link);
}

bool SignInPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return QWidget::eventFilter(watched, event);
}

void SignInPanel::refresh() {
  const AuthSession& session = *context_.auth_session;
  const auto texts =
      sign_in_texts(session.target(), session.prompt(), context_.instances->instances());
  if (!texts) {
    // Must be read before hide(), which moves the focus off the card. Focus that was elsewhere is
    // left alone.
    const bool held_focus = isAncestorOf(QApplication::focusWidget());
    hide();
    url_.clear();
    if (held_focus) give_focus_back();
    return;
  }
  card_->title()->setText(qs(Tr{"Авторизация", "Authorization"}.text()));
  context_line_->setVisible(texts->context.has_value());
  context_line_->setText(qs(texts->context.value_or("")));
  instruction_->setText(qs(texts->instruction));
  device_code_->setVisible(texts->device_code.has_value());
  device_code_->setText(qs(texts->device_code.value_or("")));
  // The card's column does not pass heights for widths on, and a sign-in link runs over
  // several lines: each line takes the height its text needs at the card's fixed width.
  const QMargins margins = card_->column()->contentsMargins();
  const int text_width = Theme::titled_panel_width - margins.left() - margins.right();
  // Runs after the texts are set, since the height depends on them. The max() turns a negative
  // answer, Qt's sign for "no preference", into 0.
  for (QLabel* line : {context_line_, instruction_, device_code_}) {
    line->setMinimumHeight(std::max(0, line->heightForWidth(text_width)));
  }
  open_link_->set_label(qs(Tr{"Открыть ссылку", "Open link"}.text()));
  cancel_->set_label(pick(texts::kCancel));
  url_ = texts->url;

  const auto& qr = session.qr_image();
  qr_row_->setVisible(qr != nullptr);
  if (!qr) {
    // Forgetting the id along with the picture lets the same code be set again if it returns.
    qr_id_.reset();
    qr_->clear();
  } else if (qr_id_ != qr->id) {
    // Refreshes also come from settings and instances; comparing ids spares converting an
    // unchanged image each time.
    qr_id_ = qr->id;
    qr_->setPixmap(QPixmap::fromImage(qr->image));
  }
  // Asks for the panel's own hidden flag, as isVisible() would also be false while the host is not
  // shown. Focus is stored and moved just when the card comes up, so later refreshes leave it
  // where the user put it.
  const bool was_hidden = isHidden();
  if (was_hidden) focus_before_ = QApplication::focusWidget();
  setGeometry(parentWidget()->rect());
  // Siblings added to the host after this panel would otherwise lie above it.
  raise();
  show();
  if (was_hidden) open_link_->setFocus(Qt::OtherFocusReason);
}

void SignInPanel::give_focus_back() {
  // Hiding passed the focus on to whatever came next in the tab chain (an account's delete
  // button, say); it belongs where it was before the card came up, else to the page below.
  QWidget* before = focus_before_;
  // The pointer is null if the widget was destroyed meanwhile; one that is hidden by now cannot
  // usefully take the focus either.
  if (before != nullptr && before->isVisible() && !isAncestorOf(before)) {
    before->setFocus(Qt::OtherFocusReason);
  } else {
    parentWidget()->setFocus(Qt::OtherFocusReason);
  }
  focus_before_.clear();
}

}  // namespace tarvin::frontend::component
