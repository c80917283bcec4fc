/*
 * Shows the library as a scrolling column of sections, each with a header and a grid of instance
 * cards. Every rendered signal of the main view runs update_view, which works out the wanted
 * content, reuses the sections that still match, and creates or drops the others. Each section
 * copies its instance views and acts as its grid's delegate, building cards when the grid asks.
 * Accounts, the username setting and the language are shared by all cards, so the page stores them
 * before it updates any section. A layout pass is forced only when something may have changed
 * height.
 */
#include "frontend/pages/library/library_page.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "frontend/component/card_grid.hpp"
#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/key_caps.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/keystroke.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/library/library_rules.hpp"
#include "frontend/pages/main_view/backend_labels.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/main_view/page_table.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/system_open.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using component::px;
using component::Space;

constexpr int kRem = component::Theme::rem_px;

// The framed box a section shows in place of its cards: a dashed border, the text centred.
class EmptyBox final : public QWidget {
 public:
  explicit EmptyBox(QWidget* parent) : QWidget(parent) {
    setObjectName("section-empty");
    auto* row = new QHBoxLayout(this);
    constexpr int padding = px(Space::OneAndHalf);
    row->setContentsMargins(padding, padding, padding, padding);
    text_ = new QLabel(this);
    component::set_text_role(text_, component::TextRole::Muted);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignHCenter);
    QFont font = text_->font();
    // Multiplies before dividing, since 7 / 8 alone is 0 in integers. With a rem of 16 pixels this
    // gives 14.
    font.setPixelSize(kRem * 7 / 8);
    text_->setFont(font);
    row->addWidget(text_, 1);
  }
  void set_text(const QString& text) { text_->setText(text); }
  QLabel* text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const component::Theme& theme = component::current_theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(theme.border, 1, Qt::DashLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double radius = theme.radius_px;
    // The half-pixel inset puts the centre of the one-pixel pen on pixel centres and keeps the
    // whole outline inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }

 private:
  QLabel* text_;
};

QLabel* sized_label(QWidget* parent, int pixels, bool strong) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(pixels);
  if (strong) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

}  // namespace

// One section: its header row, then the card grid or the empty box. It keeps the view of every
// instance it lists; the grid makes the cards of those in sight from them.
class LibraryPage::Section final : public QWidget, private component::CardGrid::Delegate {
 public:
  // Starts without a parent; inserting it into the page's column gives it one. The local flag
  // decides which header parts exist: the add button for the local section, the dot and status
  // text for a backend. The others stay null, which show_section relies on.
  Section(LibraryPage& page, bool local) : QWidget(nullptr), page_(page), local_(local) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(Space::ThreeQuarters));
    header_ = new QWidget(this);
    header_->setObjectName("section-header");
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(px(Space::Half));
    if (!local) {
      dot_ = component::status_dot(component::current_theme().muted_foreground, header_);
      row->addWidget(dot_);
    }
    title_ = sized_label(header_, kRem, true);
    title_->setObjectName("section-title");
    row->addWidget(title_);
    count_ = sized_label(header_, kRem * 7 / 8, false);
    count_->setObjectName("section-count");
    component::set_text_role(count_, component::TextRole::Muted);
    row->addWidget(count_);
    if (local) {
      row->addStretch(1);
      add_local_ = new component::IconButton("add-local-instance", header_);
      add_local_->set_size(component::ButtonSize::Small);
      add_local_->set_variant(component::ButtonVariant::Outline);
      add_local_->set_icon("icons/plus.svg");
      row->addWidget(add_local_);
      connect(add_local_, &QAbstractButton::clicked, this,
              [this] { page_.main_view_.open_create_local_dialog(); });
    } else {
      status_ = new component::ElidedLabel({}, header_);
      status_->setObjectName("section-status");
      QFont font = status_->font();
      font.setPixelSize(kRem * 7 / 8);
      status_->setFont(font);
      // The label takes the free width while it shows, the spacer when it is hidden.
      row->addWidget(status_, 1);
      row->addStretch(0);
    }
    column->addWidget(header_);
    // The section passes itself as the delegate, so the grid gets its cards through make_card and
    // asks holds about them.
    grid_ = new component::CardGrid(QSize(InstanceCard::kWidth, InstanceCard::kHeight), kRem, *this,
                                    this);
    grid_->setObjectName("card-grid");
    column->addWidget(grid_);
    empty_ = new EmptyBox(this);
    column->addWidget(empty_);
  }

  // Returns whether its height may have changed: another number of cards, another box shown.
  bool show_section(const LibrarySection& section, bool refresh_all) {
    // Captures what the section's height depends on. isHidden is used because isVisible would also
    // be false while a parent is hidden, and changes would then go unnoticed. The empty box's text
    // is included because it wraps and may need another line.
    const auto shape = [this] {
      return std::tuple(header_->isHidden(), empty_->isHidden(), empty_->text()->text(),
                        grid_->count());
    };
    const auto before = shape();
    const component::Theme& theme = component::current_theme();
    header_->setVisible(section.show_header);
    title_->setText(qs(section.title));
    count_->setText(QString::number(section.instances.size()));
    if (add_local_ != nullptr) {
      add_local_->set_label(qs(utils::Tr{"Добавить локальный", "Add local"}.text()));
    }
    // The dot and the status label are made together, so testing the dot covers both.
    if (dot_ != nullptr && section.status) {
      const QColor colour = backend_status_colour(*section.status, theme);
      dot_->set_colour(colour);
      status_->setVisible(section.status_label.has_value());
      status_->setText(qs(section.status_label.value_or("")));
      QPalette palette = status_->palette();
      palette.setColor(QPalette::WindowText, colour);
      status_->setPalette(palette);
    }
    empty_->set_text(qs(section.empty_text));
    empty_->setVisible(section.instances.empty());
    grid_->setVisible(!section.instances.empty());
    show_cards(section.instances, refresh_all);
    return shape() != before;
  }

  // The cast relies on make_card being the source of the grid's cards, so they are InstanceCard
  // objects. A null from the grid passes through as null.
  InstanceCard* card(const std::string& handle) const {
    return static_cast<InstanceCard*>(grid_->card_of(handle));
  }

  bool local() const noexcept { return local_; }
  std::size_t card_count() const noexcept { return grid_->count(); }
  std::size_t live_cards() const noexcept { return grid_->cards_made(); }

 private:
  // Fills the card before handing it over, so a new card never appears blank. The index is a
  // position in views_, which has to match the grid's keys.
  QWidget* make_card(std::size_t index, QWidget* grid) override {
    InstanceCard* card = page_.make_card(grid);
    refresh(*card, index);
    return card;
  }

  bool holds(const QWidget& card) const override {
    return static_cast<const InstanceCard&>(card).popup_open();
  }

  // Both new and existing cards are filled here, so the page's counter covers each fill.
  void refresh(InstanceCard& card, std::size_t index) {
    card.show_view(views_[index], page_.accounts_, page_.hide_usernames_);
    ++page_.card_refreshes_;
  }

  // Keeps the views, then shows the newest in the cards made now. One pass over the list; only
  // a change of the handles or of their order goes to the grid.
  void show_cards(const std::vector<const bridge::InstanceView*>& instances, bool refresh_all) {
    // The size test comes first because std::equal, given only the start of the second range,
    // would otherwise read past the end of views_. A list with a repeated handle is longer than
    // the stored views, so it takes the rebuilding path each time.
    const bool same_handles =
        instances.size() == views_.size() &&
        std::equal(instances.begin(), instances.end(), views_.begin(),
                   [](const bridge::InstanceView* instance, const bridge::InstanceView& shown) {
                     return instance->handle == shown.handle;
                   });
    if (same_handles) {
      for (std::size_t index = 0; index < views_.size(); ++index) {
        // Only changed views are copied. The grid is not told, because its keys are the same.
        if (!(views_[index] == *instances[index])) views_[index] = *instances[index];
      }
    } else {
      // Holds string views into the caller's handles, which stay in place for the length of this
      // loop.
      std::unordered_set<std::string_view> seen;
      std::vector<bridge::InstanceView> views;
      std::vector<std::string> handles;
      views.reserve(instances.size());
      handles.reserve(instances.size());
      for (const bridge::InstanceView* instance : instances) {
        if (!seen.insert(instance->handle).second) continue;  // a repeated handle shows once
        views.push_back(*instance);
        handles.push_back(instance->handle);
      }
      // The views are replaced before the keys are set, so that a card the grid makes in response
      // finds its view at the new index.
      views_ = std::move(views);
      grid_->set_keys(std::move(handles));
    }
    for (const auto& [widget, index] : grid_->cards()) {
      auto& card = *static_cast<InstanceCard*>(widget);
      // Compares against the view the card itself last showed, so a card that only moved is left
      // alone. refresh_all covers accounts, username hiding and language, which this comparison
      // cannot see.
      if (refresh_all || !(card.view() == views_[index])) refresh(card, index);
    }
  }

  LibraryPage& page_;
  bool local_;
  QWidget* header_;
  component::StatusDot* dot_ = nullptr;
  QLabel* title_;
  QLabel* count_;
  component::ElidedLabel* status_ = nullptr;
  component::IconButton* add_local_ = nullptr;
  component::CardGrid* grid_;
  EmptyBox* empty_;
  // One view per distinct handle, in the order of the grid's keys: an index into one is an index
  // into the other.
  std::vector<bridge::InstanceView> views_;

 public:
  std::string key;  // the backend's URL text, or empty for the local section
};

QWidget* make_library_page(InstancesPage& main_view) { return new LibraryPage(main_view); }

LibraryPage::LibraryPage(InstancesPage& main_view, QWidget* parent)
    : QWidget(parent), main_view_(main_view) {
  setObjectName("library");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("library-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  outer->addWidget(scroll_);
  // Has no parent yet; the scroll area takes ownership in setWidget below.
  auto* holder = new QWidget();
  holder->setObjectName("library-column");
  column_ = new QVBoxLayout(holder);
  column_->setContentsMargins(px(Space::Two), px(Space::OneAndHalf), px(Space::Two),
                              px(Space::Two));
  column_->setSpacing(px(Space::Two));

  auto* title_row = new QWidget(holder);
  auto* row = new QHBoxLayout(title_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(px(Space::ThreeQuarters));
  title_ = sized_label(title_row, kRem * 3 / 2, true);
  title_->setObjectName("library-title");
  row->addWidget(title_);
  row->addStretch(1);
  auto* hint = new QWidget(title_row);
  hint->setObjectName("library-palette-hint");
  auto* hint_row = new QHBoxLayout(hint);
  hint_row->setContentsMargins(0, 0, 0, 0);
  hint_row->setSpacing(px(Space::Half));
  hint_row->addWidget(new component::KeyCaps(keystroke("ctrl-k"), hint));
  hint_text_ = sized_label(hint, kRem * 3 / 4, false);
  component::set_text_role(hint_text_, component::TextRole::Muted);
  hint_row->addWidget(hint_text_);
  row->addWidget(hint);
  column_->addWidget(title_row);
  // Takes the spare height below the sections. update_view inserts sections between the title row
  // and this stretch.
  column_->addStretch(1);
  scroll_->setWidget(holder);
  scroll_->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which turns background filling on for the widget it is given.
  holder->setAutoFillBackground(false);

  // The signal covers later changes only, so update_view is also called once directly for the
  // first content.
  connect(&main_view_, &InstancesPage::rendered, this, [this] { update_view(); });
  update_view();
}

LibraryPage::~LibraryPage() = default;

// Wires a card to the launcher. The handlers keep their own copy of the context and guarded
// pointers to the page and the main view, instead of capturing this, because they may run after
// either widget is gone.
InstanceCard* LibraryPage::make_card(QWidget* parent) {
  ++cards_made_;
  const LauncherContext& context = main_view_.context();
  // A QPointer becomes null when its widget is destroyed, which is why the handlers test it before
  // use.
  QPointer<InstancesPage> main_view(&main_view_);
  QPointer<LibraryPage> self(this);
  CardActions actions;
  actions.send = [context](const bridge::UiCommand& command) { context.send(command); };
  actions.add_account = [main_view](const std::optional<utils::AuthProviderConfig>& provider) {
    if (main_view && provider) main_view->request_add_account(*provider);
  };
  actions.open_page = [main_view](const std::string& handle) {
    if (main_view) main_view->navigate_to(page::Instance{handle});
  };
  actions.open_tab = [main_view](const std::string& handle, InstanceTab tab) {
    if (!main_view) return;
    main_view->navigate_to(page::Instance{handle});
    // The tab call names no instance, so it has to come after the navigation that chooses one.
    main_view->select_instance_tab(tab);
  };
  actions.open_folder = [context](const std::filesystem::path& folder) {
    open_instance_folder(*context.openers.paths, folder, *context.notifications);
  };
  actions.delete_instance = [self, context](const std::string& handle) {
    if (!self) return;
    dialogs::open_delete_instance_confirm(self, *context.instances, handle, context.commands,
                                          context.settings);
  };
  actions.data_dir = context.data_dir;
  actions.instances = context.instances;
  return new InstanceCard(std::move(actions), parent);
}

void LibraryPage::update_view() {
  const LauncherContext& context = main_view_.context();
  const auto& instances = context.instances->instances();
  // The sections hold pointers to instance views, not copies, so the instance list must stay
  // unchanged until the loop below has shown them.
  const LibraryContent content =
      library_content(main_view_.state().library_filter, context.backends->backends(), instances);

  // What every card shows beside its own view: a change refreshes them all.
  bool refresh_all = false;
  const auto& accounts = context.accounts->accounts();
  // Stored before any section is updated, because Section::refresh hands accounts_ to the cards.
  if (accounts != accounts_) {
    accounts_ = accounts;
    refresh_all = true;
  }
  const bool hide = context.settings->settings().hide_usernames_in_cards;
  if (hide != hide_usernames_) {
    hide_usernames_ = hide;
    refresh_all = true;
  }
  const utils::Language language = utils::current_language();
  // The language is unset before the first update, so that update counts as a change as well.
  if (!language_ || language != *language_) {
    language_ = language;
    refresh_all = true;
  }

  title_->setText(qs(content.title));
  hint_text_->setText(qs(utils::Tr{"Поиск", "Search"}.text()));

  std::vector<Section*> kept;
  // A different number of sections changes the layout by itself. When one section replaces another
  // the number stays equal, and the insertion below sets the flag instead.
  bool reshaped = sections_.size() != content.sections.size();
  for (const LibrarySection& wanted : content.sections) {
    const bool local = !wanted.backend_url.has_value();
    const std::string key = wanted.backend_url.value_or("");
    // Compares the local flag as well as the key, because the local section's key is empty and
    // must not match a backend whose URL text is empty too.
    auto found = std::find_if(sections_.begin(), sections_.end(), [&](const Section* section) {
      return section->local() == local && section->key == key;
    });
    Section* section = nullptr;
    if (found != sections_.end()) {
      section = *found;
      // Taken out of the old list, so it cannot match twice, and what remains after the loop is
      // exactly what is no longer wanted.
      sections_.erase(found);
    } else {
      section = new Section(*this, local);
      section->key = key;
      section->setObjectName(local ? QStringLiteral("library-section-local")
                                   : qs("library-section-" + key));
    }
    // The call stands in the condition by itself so that it runs for each section; placed after a
    // test of reshaped, it could be skipped.
    if (section->show_section(wanted, refresh_all)) reshaped = true;
    // The title row comes first; the stretch stays last.
    const int index = 1 + static_cast<int>(kept.size());
    // indexOf gives -1 for a new section, so the same branch inserts new sections and moves old
    // ones. With one section already kept, the next belongs at index 2.
    if (column_->indexOf(section) != index) {
      column_->removeWidget(section);
      column_->insertWidget(index, section);
      reshaped = true;
    }
    // Qt does not show a child added to an already visible parent until it is asked to.
    section->show();
    kept.push_back(section);
  }
  // Deletion is left to the event loop, so a section whose own event led to this update is not
  // destroyed in the middle of it. Removing the parent takes it out of the page at once.
  for (Section* gone : sections_) {
    column_->removeWidget(gone);
    gone->hide();
    gone->setParent(nullptr);
    gone->deleteLater();
  }
  sections_ = std::move(kept);
  // A progress event changes no section's height and needs no layout pass.
  if (reshaped && isVisible()) lay_out_now();
}

// Runs the layout passes the update asked for now rather than over the next turns of the event
// loop, so that the grids know what is in sight and make those cards before anything paints:
// the sections, the column, then the scroll area sizing the column to its new height.
void LibraryPage::lay_out_now() {
  for (Section* section : sections_) section->layout()->activate();
  column_->activate();
  // Sent directly instead of posted, so the scroll area has resized the column by the time the
  // call returns.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(scroll_, &request);
  // Places the sections again within the size the scroll area has just given the column.
  column_->activate();
}

// Deletes the sections at once, unlike update_view, so it must not be called from an event of a
// widget inside one. The replacement cards are complete even when nothing shared has changed,
// because make_card fills each new one.
void LibraryPage::rebuild() {
  for (Section* section : sections_) {
    column_->removeWidget(section);
    delete section;
  }
  sections_.clear();
  update_view();
}

// Adds up the grids' own counts, so a handle repeated within a section is counted once there.
std::size_t LibraryPage::card_count() const {
  std::size_t count = 0;
  for (const Section* section : sections_) count += section->card_count();
  return count;
}

std::size_t LibraryPage::live_cards() const {
  std::size_t count = 0;
  for (const Section* section : sections_) count += section->live_cards();
  return count;
}

// Asks the sections in the order they are shown and returns the first hit, so callers must be
// ready for null.
InstanceCard* LibraryPage::card(const std::string& handle) const {
  for (const Section* section : sections_) {
    if (InstanceCard* found = section->card(handle)) return found;
  }
  return nullptr;
}

}  // namespace tarvin::frontend
