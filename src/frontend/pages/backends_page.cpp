/*
 * Lists the known backends and takes the manifest URL of a new one. The constructor builds the
 * widgets without texts and connects them; retranslate fills them in, then calls update_rows and
 * update_input_state, so a change of settings refreshes the whole page. A URL goes out as a
 * command, and its row appears only when BackendList reports a change. The add button, the hint
 * and add_backend all judge the typed text through manifest_url_to_add, which keeps them in
 * agreement.
 */
#include "frontend/pages/backends_page.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/component/wrapped_label.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/labels.hpp"
#include "frontend/pages/main_view/backend_labels.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;
using utils::Tr;

// Works on a copy, as a widget's palette can only be replaced whole; the other colours stay as
// they were.
void set_text_colour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
}

template <class Label>
Label* small_text(QWidget* parent, int pixels = 12) {
  auto* label = new Label(QString(), parent);
  QFont font = label->font();
  font.setPixelSize(pixels);
  label->setFont(font);
  // QLabel otherwise guesses the format, and a label or URL that looks like markup would be
  // rendered instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// Gives a URL only when the trimmed text parses and its scheme is http or https; blank text, an
// ftp address and a bare word that does not parse all give none. The parse result is tested before
// its scheme is read.
std::optional<utils::Url> manifest_url_to_add(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  const std::string_view typed =
      utils::trim_white_space(std::string_view(bytes.constData(), bytes.size()));
  if (typed.empty()) return std::nullopt;
  auto url = utils::Url::parse(typed);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return std::nullopt;
  return std::move(*url);
}

// Silent while the user is still typing and when there is nothing but white space; otherwise the
// exact opposite of manifest_url_to_add. So "ftp" with the focus elsewhere shows the hint, and the
// same text with the cursor in it does not.
bool manifest_url_hint_shown(const QString& text, bool input_focused) {
  if (input_focused) return false;
  const QByteArray bytes = text.toUtf8();
  if (utils::trim_white_space(std::string_view(bytes.constData(), bytes.size())).empty()) {
    return false;
  }
  return !manifest_url_to_add(text).has_value();
}

// The order of the tests decides: a configured backend gets no tag even when installed instances
// use it. Of the others, one in use is told apart from one merely discovered.
std::optional<std::string> backend_row_tag(const bridge::BackendView& backend) {
  if (backend.configured) return std::nullopt;
  if (backend.has_installed_instances) {
    return Tr{"Используется установленными инстансами", "Used by installed instances"}.str();
  }
  return Tr{"Обнаружен", "Discovered"}.str();
}

// One backend: status dot, label with its tag, URL, status text, and the remove button.
class BackendsPage::Row final : public QWidget {
 public:
  // Lays the row out without its contents, which show_backend supplies. The URL text given here
  // serves only to name the remove button.
  Row(const std::string& url_text, BackendsPage* page) : QWidget(page) {
    const component::Theme& theme = component::current_theme();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(px(Space::One), px(Space::ThreeQuarters), px(Space::One),
                            px(Space::ThreeQuarters));
    row->setSpacing(px(Space::ThreeQuarters));
    dot_ = component::status_dot(theme.muted_foreground, this);
    row->addWidget(dot_, 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout();
    text->setSpacing(px(Space::Eighth));
    auto* title_line = new QHBoxLayout();
    title_line->setSpacing(px(Space::Half));
    label_ = small_text<component::ElidedLabel>(this, 14);
    tag_ = small_text<QLabel>(this);
    set_text_colour(tag_, theme.muted_foreground);
    title_line->addWidget(label_);
    title_line->addWidget(tag_);
    title_line->addStretch(1);
    text->addLayout(title_line);
    url_ = small_text<component::ElidedLabel>(this);
    set_text_colour(url_, theme.muted_foreground);
    text->addWidget(url_);
    // An error gets two lines, the second cut with "…" when more would follow.
    status_ = new component::WrappedLabel(2, this);
    QFont status_font = status_->font();
    status_font.setPixelSize(12);
    status_->setFont(status_font);
    text->addWidget(status_);
    row->addLayout(text, 1);

    remove_ = component::id_button("remove-backend-" + url_text, this);
    remove_->set_icon("icons/trash.svg");
    remove_->set_variant(component::ButtonVariant::Ghost);
    row->addWidget(remove_, 0, Qt::AlignVCenter);
    // Label and URL are read at the click, so the confirmation names the backend as the row shows
    // it at that moment.
    connect(remove_, &QAbstractButton::clicked, this, [this, page] {
      dialogs::open_remove_backend_confirm(page, label_->text(), backend_.url,
                                           page->context_.commands, page->context_.settings);
    });
  }

  // Sets every changing part on each call, including those to be hidden or disabled, so nothing
  // from an earlier state of the backend lingers in the row.
  void show_backend(const bridge::BackendView& backend, const std::string& label) {
    const component::Theme& theme = component::current_theme();
    backend_ = backend;
    dot_->set_colour(backend_status_colour(backend.status, theme));
    label_->setText(qs(label));
    const auto tag = backend_row_tag(backend);
    // Hidden rather than left blank, so that an absent tag takes no room beside the label.
    tag_->setVisible(tag.has_value());
    tag_->setText(qs(tag.value_or("")));
    url_->setText(qs(backend.url.href()));
    const bool published =
        std::holds_alternative<bridge::BackendFetchStatus::Ready>(backend.status);
    // A backend that is Ready needs no words: its line goes and the dot alone tells its state.
    status_->setVisible(!published);
    status_->set_text(qs(backend_status_label(backend.status)));
    // Waiting states are muted and everything else is red. Ready falls under red too, but its text
    // is hidden above; a new status would show red unless it is added here.
    const bool quiet =
        std::holds_alternative<bridge::BackendFetchStatus::NotFetched>(backend.status) ||
        std::holds_alternative<bridge::BackendFetchStatus::Refreshing>(backend.status);
    set_text_colour(status_, quiet ? theme.muted_foreground : theme.red);
    // Only a configured backend can be removed; a discovered one keeps its button, disabled.
    remove_->setEnabled(backend.configured);
    remove_->setToolTip(pick(texts::kRemove));
  }

 private:
  bridge::BackendView backend_;
  component::StatusDot* dot_;
  component::ElidedLabel* label_;
  QLabel* tag_;
  component::ElidedLabel* url_;
  component::WrappedLabel* status_;
  component::IconButton* remove_;
};

BackendsPage::BackendsPage(const LauncherContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("backends-page");
  column_ = component::page_header({});
  list_section_ = component::section_title({}, column_);
  empty_text_ = component::muted_text({}, list_section_);
  list_card_ = component::section_card(list_section_);
  list_section_->add(empty_text_);
  list_section_->add(list_card_);
  column_->add(list_section_);

  add_section_ = component::section_title({}, column_);
  auto* input_row = new QWidget(add_section_);
  auto* row = new QHBoxLayout(input_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(px(Space::Half));
  url_input_ = new QLineEdit(input_row);
  url_input_->setObjectName("manifest-url-input");
  component::style_control(url_input_);
  add_button_ = component::id_button("add-backend", input_row);
  add_button_->set_variant(component::ButtonVariant::Primary);
  add_button_->set_icon("icons/plus.svg");
  row->addWidget(url_input_, 1);
  row->addWidget(add_button_);
  add_section_->add(input_row);
  hint_ = small_text<QLabel>(add_section_);
  hint_->setObjectName("manifest-url-hint");
  set_text_colour(hint_, component::current_theme().red);
  add_section_->add(hint_);
  column_->add(add_section_);

  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(component::page_body(column_));

  connect(add_button_, &QAbstractButton::clicked, this, [this] { add_backend(); });
  connect(url_input_, &QLineEdit::returnPressed, this, [this] { add_backend(); });
  connect(url_input_, &QLineEdit::textChanged, this, [this] { update_input_state(); });
  // The hint waits for the input to lose the focus; the change is seen once Qt has moved it.
  connect(qApp, &QApplication::focusChanged, this, [this] { schedule_input_state(); });
  connect(context_.backends, &BackendList::changed, this, [this] { update_rows(); });
  connect(context_.settings, &LauncherSettingsEntries::changed, this, [this] { retranslate(); });
  // Also sets the starting state: no signal has come yet, so without this call the known backends
  // would be missing and the button and hint would not match the empty input.
  retranslate();
}

void BackendsPage::add_backend() {
  // Checked again here because Enter in the input calls this even while the add button is
  // disabled. Text that is refused stays in place to be corrected.
  auto url = manifest_url_to_add(url_input_->text());
  if (!url) return;
  context_.send(bridge::AddBackend{std::move(*url)});
  // Emptying the input emits textChanged, which runs update_input_state and so disables the add
  // button again.
  url_input_->clear();
}

void BackendsPage::schedule_input_state() {
  // Focus changes anywhere in the application lead here, often several in a row; while one update
  // is waiting, the others add nothing.
  if (input_state_scheduled_) return;
  input_state_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the update, so a focus change that the update itself causes can schedule
    // another.
    input_state_scheduled_ = false;
    update_input_state();
  });
}

void BackendsPage::update_input_state() {
  const QString text = url_input_->text();
  add_button_->setEnabled(manifest_url_to_add(text).has_value());
  // Depends on the focus as well as the text, which is why both textChanged and focusChanged lead
  // to this method.
  hint_->setVisible(manifest_url_hint_shown(text, url_input_->hasFocus()));
}

void BackendsPage::update_rows() {
  const auto& backends = context_.backends->backends();
  // Worked out from the whole list before any row is filled, then looked up by URL for each row.
  // It lives only for this call, and the filling function holds it by reference.
  const auto labels = backend_display_labels(backends);
  // Rows are keyed by URL, so a backend keeps its key when its status, tag or label changes.
  rows_.update(
      *list_card_, backends, [](const auto& backend) { return std::string(backend.url.href()); },
      [this](const std::string& key) { return new Row(key, this); },
      [&labels](Row& row, const auto& backend) {
        row.show_backend(backend, backend_label_in(labels, backend.url));
      });
  list_card_->setVisible(!rows_.empty());
  empty_text_->setVisible(rows_.empty());
}

void BackendsPage::retranslate() {
  column_->title()->setText(pick(texts::kBackends));
  list_section_->title()->setText(pick({"Настроенные бэкенды", "Configured backends"}));
  empty_text_->setText(pick({"Бэкенды ещё не настроены.", "No backends configured yet."}));
  add_section_->title()->setText(pick({"Добавить бэкенд", "Add backend"}));
  add_button_->set_label(pick({"Добавить бэкенд", "Add backend"}));
  url_input_->setPlaceholderText(pick({"URL манифеста", "Manifest URL"}));
  hint_->setText(pick({"Введите URL манифеста (http или https)", "Enter an http(s) manifest URL"}));
  // The rows' tags, status texts and tooltips are chosen in the current language as they are
  // filled, so they have to be filled again.
  update_rows();
  update_input_state();
}

}  // namespace tarvin::frontend
