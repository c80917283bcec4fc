/*
 * Lays out the header, the tab strip and a stack of tab bodies, and keeps them in step with the
 * main view, which owns the current instance and tab. Its rendered signal leads to update_page,
 * which looks the instance up by handle, works out the visible tabs and refreshes the header and
 * the one tab shown. User actions go the other way, as commands through the context or as requests
 * to the main view. The Java inputs, the memory control and the log view outlive a change of tab,
 * so they are handled apart from the tab contents. The functions at the end create the page and
 * give the main view its log view factory.
 */
#include "frontend/pages/instance/instance_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "frontend/component/elided_label.hpp"
#include "frontend/component/icon_button.hpp"
#include "frontend/component/memory_control.hpp"
#include "frontend/component/memory_value.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/pages/instance/account_tab.hpp"
#include "frontend/pages/instance/mods_tab.hpp"
#include "frontend/pages/instance/overview_tab.hpp"
#include "frontend/pages/instance/page_text.hpp"
#include "frontend/pages/instances/card_parts.hpp"
#include "frontend/pages/instances/card_rules.hpp"
#include "frontend/pages/instances/play_split_button.hpp"
#include "frontend/pages/log_view/log_view.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/pages/main_view/page_table.hpp"

namespace tarvin::frontend {
namespace {

using instance_page::qs;

using component::px;
using component::Space;

// Also part of the width sum in fit_tab_strip: the tab strip's margins and that sum must use the
// same value.
constexpr int kPagePaddingX = px(Space::OneAndHalf);
constexpr int kPagePaddingY = px(Space::One);

// The body of a tab that scrolls as a whole, its column at the left and no wider than the
// instance column.
QWidget* scrolling_body(QWidget* content, QWidget* parent) {
  auto* outer = new QWidget();
  auto* row = new QHBoxLayout(outer);
  row->setContentsMargins(kPagePaddingX, kPagePaddingY, kPagePaddingX, px(Space::OneAndHalf));
  content->setMaximumWidth(component::Theme::instance_column_max_width);
  // The content takes all the width up to its maximum; past that, the stretch of factor 0 takes up
  // the rest and the column stays at the left.
  row->addWidget(content, 1);
  row->addStretch(0);
  return component::page_body(outer, parent);
}

}  // namespace

// The order matters at the end: update_page reads nearly every widget made here, so it runs last,
// and system_mib is read before request_delete is moved out of `options`.
InstancePage::InstancePage(InstancesPage& main_view, InstancePageOptions options, QWidget* parent)
    : QWidget(parent), main_view_(main_view) {
  setObjectName("instance-page");
  const LauncherContext& context = main_view.context();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(this);
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(kPagePaddingX, kPagePaddingY, kPagePaddingX,
                                 px(Space::ThreeQuarters));
  header_row->setSpacing(px(Space::ThreeQuarters));
  back_ = component::id_button("instance-back", header);
  back_->set_icon("icons/arrow-left.svg");
  back_->set_variant(component::ButtonVariant::Ghost);
  back_->set_size(component::ButtonSize::Compact);
  header_row->addWidget(back_, 0, Qt::AlignVCenter);
  auto* names = new QVBoxLayout();
  names->setSpacing(px(Space::Eighth));
  auto* title_line = new QHBoxLayout();
  title_line->setSpacing(px(Space::Half));
  title_ = new component::ElidedLabel({}, header);
  title_->setObjectName("instance-title");
  component::set_text_role(title_, component::TextRole::Title);
  QFont title_font = title_->font();
  title_font.setPixelSize(20);
  title_font.setWeight(QFont::DemiBold);
  title_->setFont(title_font);
  badge_ = new StatusPill(header);
  // However long the name or narrow the window, the title is cut and the badge stays whole.
  badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  title_line->addWidget(title_, 0);
  title_line->addWidget(badge_, 0, Qt::AlignVCenter);
  title_line->addStretch(1);
  subtitle_ = new component::ElidedLabel({}, header);
  subtitle_->setObjectName("instance-subtitle");
  component::set_text_role(subtitle_, component::TextRole::Muted);
  names->addLayout(title_line);
  names->addWidget(subtitle_);
  header_row->addLayout(names, 1);
  // The lambda holds its own copy of the context, not the reference above. Account requests go
  // through the main view instead, since it knows how to add an account.
  play_ = new PlaySplitButton(
      {.send = [context](const bridge::UiCommand& command) { context.send(command); },
       .add_account =
           [this](const std::optional<utils::AuthProviderConfig>& provider) {
             // An instance that names no provider has nothing to add.
             if (provider) main_view_.request_add_account(*provider);
           }},
      header);
  play_->setFixedWidth(kPlaySlotWidth);
  header_row->addWidget(play_, 0, Qt::AlignVCenter);
  column->addWidget(header);

  // In a narrow window the tab strip scrolls sideways instead of squeezing its labels.
  auto* tabs_scroll = new QScrollArea(this);
  tabs_scroll->setObjectName("instance-tabs-scroll");
  tabs_scroll->setFrameShape(QFrame::NoFrame);
  tabs_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tabs_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tabs_scroll->setWidgetResizable(true);
  tabs_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* tabs_line = new QWidget();
  tabs_line->setAutoFillBackground(false);
  auto* tabs_row = new QHBoxLayout(tabs_line);
  tabs_row->setContentsMargins(kPagePaddingX, 0, kPagePaddingX, 0);
  tab_bar_ = new component::SegmentedTabBar("instance-tabs", {}, 0, tabs_line);
  tabs_row->addWidget(tab_bar_);
  tabs_row->addStretch(1);
  // The scroll area takes ownership of tabs_line, which was made without a parent.
  tabs_scroll->setWidget(tabs_line);
  tabs_scroll->viewport()->setAutoFillBackground(false);
  tabs_scroll_ = tabs_scroll;
  column->addWidget(tabs_scroll);

  memory_control_ = new component::MemoryControl(
      [context](bridge::UiCommand command) { context.send(std::move(command)); },
      options.system_mib ? *options.system_mib : component::system_memory_mib(), this);

  // They keep what was typed while another tab or page shows; the Java tab places them.
  const auto make_input = [this](const char* id) {
    auto* input = new QLineEdit(this);
    // The input is a child of the page but in no layout yet; left visible, it would be drawn over
    // the page's top left corner until the Java tab places it.
    input->hide();
    component::style_control(input);
    input->setObjectName(id);
    return input;
  };
  java_path_input_ = make_input("java-path-input");
  jvm_options_input_ = make_input("jvm-options-input");
  show_input_placeholders();

  bodies_ = new QStackedWidget(this);
  bodies_->setObjectName("instance-body");
  // The tabs are made without a parent; adding them to the layout in scrolling_body gives them
  // one.
  overview_ = new OverviewTab(context, std::move(options.request_delete), nullptr);
  mods_ = new ModsTab(context, nullptr);
  java_ = new JavaTab(
      context,
      {.java_path_input = java_path_input_,
       .jvm_options_input = jvm_options_input_,
       .memory_control = memory_control_,
       .find_java =
           [this](const std::string& handle) { main_view_.request_java_resolution(handle); }},
      nullptr);
  account_ = new AccountTab(
      context,
      [this](const utils::AuthProviderConfig& provider) {
        main_view_.request_add_account(provider);
      },
      nullptr);
  // Indexed by InstanceTab.
  bodies_->addWidget(scrolling_body(overview_, bodies_));
  bodies_->addWidget(scrolling_body(mods_, bodies_));
  bodies_->addWidget(scrolling_body(java_, bodies_));
  bodies_->addWidget(scrolling_body(account_, bodies_));
  // The logs body skips scrolling_body, so the log view gets the full width and height instead of
  // a limited column inside a scroll area.
  logs_ = new QWidget(bodies_);
  logs_->setObjectName("instance-logs");
  logs_layout_ = new QVBoxLayout(logs_);
  logs_layout_->setContentsMargins(kPagePaddingX, kPagePaddingY, kPagePaddingX, kPagePaddingY);
  bodies_->addWidget(logs_);
  column->addWidget(bodies_, 1);

  connect(back_, &QAbstractButton::clicked, this,
          [this] { main_view_.navigate_to(page::Library{}); });
  connect(tab_bar_, &component::SegmentedTabBar::requested, this, [this](int index) {
    // The index counts the tabs on display, so it is looked up in tabs_ and not cast to
    // InstanceTab. Without optional mods, index 1 is Java and memory. The page does not switch by
    // itself: it asks the main view and follows its state.
    if (index < 0 || static_cast<std::size_t>(index) >= tabs_.size()) return;
    main_view_.select_instance_tab(tabs_[index]);
  });
  connect(&main_view, &InstancesPage::rendered, this, &InstancePage::update_page);
  // Separate from rendered because this refresh can overwrite text the user is typing; `force`
  // says whether unsaved JVM options are replaced as well.
  connect(&main_view, &InstancesPage::memory_control_refresh, this,
          [this](const bridge::InstanceView& view, bool force) {
            memory_control_->refresh(view.handle, view.default_memory_mb, view.memory_mb);
            refill_inputs(view, force);
          });
  connect(jvm_options_input_, &QLineEdit::returnPressed, this,
          [this] { save_input(jvm_options_input_, false); });
  connect(java_path_input_, &QLineEdit::returnPressed, this,
          [this] { save_input(java_path_input_, true); });
  connect(context.java_resolve, &JavaResolveCache::resolved, this, &InstancePage::java_resolved);
  connect(context.java_resolve, &JavaResolveCache::changed, this, &InstancePage::update_page);
  // Shows the current state at once, without waiting for the next render.
  update_page();
}

// The children are deleted after this body has run, so the log view has to leave logs_ here.
// hosted_log_view_ is a QPointer and reads null if the view is already gone; a view that has since
// moved to another parent is left where it is.
InstancePage::~InstancePage() {
  // The main view owns the log view; it must not die with this page.
  if (hosted_log_view_ && hosted_log_view_->parentWidget() == logs_) {
    hosted_log_view_->hide();
    hosted_log_view_->setParent(nullptr);
  }
}

void InstancePage::set_java_path_picker(std::unique_ptr<JavaPathPicker> picker) {
  java_->set_picker(std::move(picker));
}

void InstancePage::show_input_placeholders() {
  java_path_input_->setPlaceholderText(instance_page::pick({"(автоопределение)", "(auto-detect)"}));
  jvm_options_input_->setPlaceholderText(
      instance_page::pick({"Дополнительные опции JVM", "Extra JVM options"}));
}

// Saves for the instance the main view shows when Enter is pressed, and sends nothing when the
// current page has no instance. Typed text that was not confirmed with Enter is not sent from
// here.
void InstancePage::save_input(QLineEdit* input, bool java_path) {
  const std::string* handle = main_view_.state().page.instance_handle();
  if (handle == nullptr) return;
  const LauncherContext& context = main_view_.context();
  if (java_path) {
    context.send(bridge::SetJavaPath{*handle, trimmed_value(*input)});
  } else {
    context.send(bridge::SetJvmOptions{*handle, trimmed_value(*input)});
  }
}

void InstancePage::refill_inputs(const bridge::InstanceView& view, bool force) {
  // Unsaved JVM options survive an ordinary refresh and are replaced on a forced one, for which
  // the saved text, or an empty one, is put back.
  if (force) jvm_options_input_->setText(qs(view.jvm_opts.value_or("")));
  const QString java_path = qs(view.java_path.value_or(""));
  // The path follows the saved value even without `force`, so a typed but unsaved path is
  // replaced. Setting the text when it is already equal would move the cursor to the end and drop
  // the undo history, hence the comparison.
  if (force || java_path_input_->text() != java_path) java_path_input_->setText(java_path);
}

// Results arrive for any instance; one for an instance not on display is ignored, or its path
// would land in the input of another.
void InstancePage::java_resolved(const std::string& handle) {
  const std::string* shown = main_view_.state().page.instance_handle();
  if (shown == nullptr || *shown != handle) return;
  const JavaResolveCache& java = *main_view_.context().java_resolve;
  // While the search runs the input keeps the saved path: emptied, an Enter meanwhile would
  // clear the setting.
  if (java.is_pending(handle)) return;
  // Stays empty when the search found nothing, which clears the input and lets its auto-detect
  // placeholder show. Setting the text does not count as Enter, so no command is sent from here.
  std::string path;
  if (auto found = java.results().find(handle); found != java.results().end() && found->second) {
    path = *found->second;
  }
  java_path_input_->setText(qs(path));
}

void InstancePage::update_page() {
  // The inputs' placeholders follow a change of language like every text.
  show_input_placeholders();
  const std::string* handle = main_view_.state().page.instance_handle();
  if (handle == nullptr) return;
  const LauncherContext& context = main_view_.context();
  const bridge::InstanceView* found = find_instance(context.instances->instances(), *handle);
  // The handle in the state can name an instance that is not in the list; the page then keeps what
  // it last showed. The same lookup guards the log view factory.
  if (found == nullptr) return;
  const bridge::InstanceView& view = *found;
  const std::vector<bridge::AccountView>& accounts = context.accounts->accounts();

  tabs_ = visible_instance_tabs(view);
  // The rest of this pass works with `shown`, not with the stored tab, so the strip, the content
  // and the stack agree even when the stored tab is no longer visible.
  const InstanceTab shown = shown_instance_tab(main_view_.state().instance_tab, tabs_);
  if (shown != main_view_.state().instance_tab) {
    // Optional mods went away while selected: the page falls back to the overview.
    main_view_.select_instance_tab(shown);
  }
  QStringList labels;
  // A position in tabs_, as the tab bar needs it. It differs from the stack's index once the
  // optional mods tab is left out.
  int selected = 0;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    labels << qs(instance_tab_label(tabs_[i]));
    if (tabs_[i] == shown) selected = static_cast<int>(i);
  }
  // Labels come first, since the selection is an index into them; the strip is fitted afterwards
  // because its size hint depends on the labels.
  tab_bar_->set_labels(labels);
  tab_bar_->set_selected(selected);
  fit_tab_strip();
  show_header(view, accounts);

  // Just the tab on display is refreshed. The others keep old contents until they are selected, so
  // selecting a tab has to lead back here.
  switch (shown) {
    case InstanceTab::Overview: overview_->show_view(view); break;
    case InstanceTab::OptionalMods: mods_->show_view(view); break;
    case InstanceTab::JavaMemory: java_->show_view(view); break;
    case InstanceTab::Account: account_->show_view(view, accounts); break;
    case InstanceTab::Logs: show_logs(); break;
  }
  // The stack holds a body for every tab, visible or not, so it takes the enum value and not
  // `selected`. Without optional mods, Java and memory is position 1 in the bar but body 2 in the
  // stack.
  bodies_->setCurrentIndex(static_cast<int>(shown));
}

void InstancePage::fit_tab_strip() {
  // As high as the bar, plus its scroll bar when the labels do not fit the width.
  const QSize bar = tab_bar_->sizeHint();
  // The bar needs its own width plus the padding on both sides. If it is 600 wide, a strip of
  // exactly 600 already overflows and gets the extra height; without it the scroll bar would cover
  // the labels.
  const bool overflows = bar.width() + 2 * kPagePaddingX > tabs_scroll_->width();
  tabs_scroll_->setFixedHeight(
      bar.height() + (overflows ? tabs_scroll_->horizontalScrollBar()->sizeHint().height() : 0));
}

void InstancePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Whether the labels fit depends on the width, so the height is worked out again on each resize,
  // not just when the labels change.
  fit_tab_strip();
}

void InstancePage::show_header(const bridge::InstanceView& view,
                               const std::vector<bridge::AccountView>& accounts) {
  title_->setText(qs(view.display_name));
  badge_->set_badge(instance_status_badge(view.status, view.launch_blocker.has_value()));
  // A no-break space keeps the header's height when there is no subtitle.
  subtitle_->setText(qs(instance_subtitle_text(view).value_or("\u00a0")));
  back_->setToolTip(instance_page::pick({"Назад", "Back"}));
  play_->show_view(view, accounts);
}

void InstancePage::show_logs() {
  // The cast gives null both for no log view and for one that is not a widget; the Logs body then
  // stays empty.
  auto* view = qobject_cast<QWidget*>(main_view_.log_view());
  // The same view is not placed twice. hosted_log_view_ turns null when its view is destroyed, so
  // a new view is not mistaken for the old one.
  if (view == hosted_log_view_) return;
  hosted_log_view_ = view;
  if (view == nullptr) return;
  view->setParent(logs_);
  logs_layout_->addWidget(view, 1);
  // Changing a widget's parent hides it, so it has to be shown again.
  view->show();
}

// The new page has no parent; the caller has to place it in a widget or a main view slot, which
// then owns it. `main_view` is captured by reference in the page and both lambdas and must outlive
// them.
InstancePage& build_instance_page(InstancesPage& main_view, InstancePageOptions options) {
  if (!options.request_delete) {
    options.request_delete = [&main_view](const std::string& handle) {
      const LauncherContext& context = main_view.context();
      dialogs::open_delete_instance_confirm(&main_view, *context.instances, handle,
                                            context.commands, context.settings);
    };
  }
  auto* page = new InstancePage(main_view, std::move(options));
  // The log view reads from the folder of the instance shown; a folder name that cannot name
  // one folder creates none.
  main_view.set_log_view_factory([&main_view](const InstanceLogPaths&) -> std::unique_ptr<QObject> {
    // Reads the state when a log view is made, not when the page is built, so the folder is that
    // of the instance then on display. With no such instance it returns null, which show_logs
    // accepts.
    const std::string* handle = main_view.state().page.instance_handle();
    if (handle == nullptr) return nullptr;
    const auto* view = find_instance(main_view.context().instances->instances(), *handle);
    if (view == nullptr) return nullptr;
    return std::unique_ptr<QObject>(
        create_log_view(main_view.context(), view->folder_name, nullptr));
  });
  return *page;
}

InstancePage& install_instance_page(InstancesPage& main_view, InstancePageOptions options) {
  InstancePage& page = build_instance_page(main_view, std::move(options));
  main_view.set_page_widget(PageKind::Instance, &page);
  return page;
}

// Default options: the launcher's own delete confirmation and the memory read from the system.
// Unlike install_instance_page, it leaves placing the page to the caller.
QWidget* make_instance_page(InstancesPage& main_view) {
  return &build_instance_page(main_view, {});
}

}  // namespace tarvin::frontend
