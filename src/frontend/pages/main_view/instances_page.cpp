/*
 * Builds the launcher's main widget, a sidebar beside a stack of pages, and keeps it in step with
 * the entry lists in the context. User actions and change signals edit state_ or send commands,
 * then ask for an update; requests made close together share one queued render. That render runs
 * the prologue, carries out its window effects and pushes state_ into the stack, the sidebar and
 * the overlays. Pages begin as empty slots to be replaced from outside, and the create-local
 * dialog, sign-in panel and log view factory are also handed in later, so the code copes with
 * their absence.
 */
#include "frontend/pages/main_view/instances_page.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>

#include "frontend/component/dialog_layer.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/command_palette.hpp"
#include "frontend/keystroke.hpp"
#include "frontend/pages/main_view/sidebar.hpp"
#include "frontend/pages/main_view/sidebar_model.hpp"
#include "frontend/qt_text.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

// Looks up the window at each call, so it can be made before the page is placed in one. Once the
// page is destroyed, the QPointer is null and both calls do nothing.
class QtWindowOps final : public WindowOps {
 public:
  explicit QtWindowOps(QWidget* page) : page_(page) {}
  void minimise() override {
    if (page_) page_->window()->showMinimized();
  }
  void activate() override {
    if (!page_) return;
    QWidget* window = page_->window();
    // showNormal brings a minimised window back; raise and activateWindow then put it on top and
    // ask for keyboard focus.
    window->showNormal();
    window->raise();
    window->activateWindow();
  }

 private:
  QPointer<QWidget> page_;
};

constexpr utils::Tr kNicknamePlaceholder{"Офлайн-ник", "Offline nickname"};

// The whole combination has to match, so an extra modifier such as Shift makes it a different key.
bool is_key(const QKeyEvent& event, std::string_view binding) {
  return QKeySequence(event.keyCombination()) == keystroke(binding);
}

}  // namespace

std::unique_ptr<WindowOps> qt_window_ops(QWidget* page) {
  return std::make_unique<QtWindowOps>(page);
}

InstancesPage::InstancesPage(LauncherContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), window_ops_(qt_window_ops(this)) {
  setObjectName("launcher");
  // The page itself must be able to hold keyboard focus, because its shortcuts arrive in
  // keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_StyledBackground);
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, component::current_theme().background);
  setPalette(background);

  // The input waits in a hidden holder until the accounts page puts it into its layout.
  auto* holder = new QWidget(this);
  holder->setObjectName("launcher-inputs");
  holder->hide();
  offline_nickname_input_ = new QLineEdit(holder);
  component::style_control(offline_nickname_input_);
  offline_nickname_input_->setObjectName("offline-nickname-input");
  offline_nickname_input_->setPlaceholderText(qs(kNicknamePlaceholder.text()));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebar_ = new Sidebar(this);
  row->addWidget(sidebar_);
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("launcher-content");
  pages_->setMinimumWidth(0);
  row->addWidget(pages_, 1);
  // page_slots_ is indexed by the PageKind's value, so kPageRows needs a row for each kind; a kind
  // left out would give render no widget to show.
  for (const PageRow& row : kPageRows) {
    auto* slot = new QWidget(pages_);
    slot->setObjectName(qs(row.slot_id));
    page_slots_[static_cast<std::size_t>(row.kind)] = slot;
    pages_->addWidget(slot);
  }

  connect(sidebar_, &Sidebar::item_clicked, this, [this](const SidebarTarget& target) {
    if (target.filter) state_.library_filter = *target.filter;
    navigate_to(target.page);
  });
  connect(sidebar_, &Sidebar::refresh_clicked, this, &InstancesPage::refresh_all);
  connect(sidebar_, &Sidebar::collapse_clicked, this, [this] {
    state_.sidebar_collapsed = !state_.sidebar_collapsed;
    schedule_update();
  });
  connect(sidebar_, &Sidebar::account_clicked, this, [this] { navigate_to(page::Accounts{}); });

  // The context's entry lists are used without null checks here and in later methods, so they must
  // be set and outlive the page. With `this` as receiver, the connections end when the page does.
  connect(context_.backends, &BackendList::changed, this, &InstancesPage::schedule_update);
  connect(context_.accounts, &AccountEntries::changed, this, &InstancesPage::schedule_update);
  connect(context_.settings, &LauncherSettingsEntries::changed, this, [this] {
    // The input outlives a change of language; its placeholder follows it like every text.
    offline_nickname_input_->setPlaceholderText(qs(kNicknamePlaceholder.text()));
    schedule_update();
  });
  connect(context_.auth_session, &AuthSession::changed, this, &InstancesPage::schedule_update);
  connect(context_.instances, &InstanceEntries::changed, this, [this] {
    refresh_memory_control(false);
    schedule_update();
  });
  connect(context_.local_create, &LocalCreateEntries::game_versions_changed, this, [this] {
    state_.game_versions_changed = true;
    schedule_update();
  });
  connect(context_.local_create, &LocalCreateEntries::loader_versions_changed, this, [this] {
    state_.loader_versions_changed = true;
    schedule_update();
  });

  setFocus(Qt::OtherFocusReason);
  // Called directly, so the page is filled before the event loop runs. Whoever connects to
  // `rendered` after construction misses this first one.
  render();
}

InstancesPage::~InstancesPage() = default;

// `ops` must not be null, since render calls window_ops_ without a check.
void InstancesPage::set_window_ops(std::unique_ptr<WindowOps> ops) { window_ops_ = std::move(ops); }

// Puts `page` in the slot of `kind` and deletes the widget that was there, so `page` must be a
// different widget.
void InstancesPage::set_page_widget(PageKind kind, QWidget* page) {
  const auto index = static_cast<std::size_t>(kind);
  QWidget* old = page_slots_[index];
  // Read before the swap, because removing the current widget makes the stack choose another one
  // by itself.
  const bool current = pages_->currentWidget() == old;
  pages_->insertWidget(static_cast<int>(index), page);
  pages_->removeWidget(old);
  old->deleteLater();
  page_slots_[index] = page;
  if (current) pages_->setCurrentWidget(page);
}

QWidget* InstancesPage::page_widget(PageKind kind) const {
  return page_slots_[static_cast<std::size_t>(kind)];
}

void InstancesPage::set_create_local_dialog(QWidget* dialog) {
  if (create_local_dialog_) create_local_dialog_->deleteLater();
  create_local_dialog_ = dialog;
  // setParent hides a widget, so the visibility has to be set after it.
  dialog->setParent(this);
  dialog->setVisible(state_.create_local_open);
  place_overlays();
}

void InstancesPage::set_sign_in_panel(QWidget* panel) {
  if (sign_in_panel_) sign_in_panel_->deleteLater();
  sign_in_panel_ = panel;
  panel->setParent(this);
  // A prompt may already be held when the panel arrives, so it is shown at once instead of at the
  // session's next change.
  panel->setVisible(sign_in_prompt_held());
  place_overlays();
}

void InstancesPage::set_log_view_factory(LogViewFactory factory) {
  log_view_factory_ = std::move(factory);
}

// Asked of the session each time and not copied into state_, so render, go_back and the palette
// check cannot hold an outdated answer.
bool InstancesPage::sign_in_prompt_held() const {
  return context_.auth_session->prompt().has_value();
}

// The first call queues a render and sets update_pending_; further calls return early until a
// render clears it. Three changes in one event handler thus give one render, which sees the result
// of all three. If the page is destroyed first, Qt drops the queued call.
void InstancesPage::schedule_update() {
  if (update_pending_) return;
  update_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // render_now may have drawn in the meantime and cleared the flag, which leaves nothing to
        // do.
        if (update_pending_) render();
      },
      Qt::QueuedConnection);
}

void InstancesPage::render_now() { render(); }

void InstancesPage::render() {
  // Cleared first, so that a change made during this render queues another one instead of being
  // swallowed.
  update_pending_ = false;
  const auto& instances = context_.instances->instances();
  const auto& backends = context_.backends->backends();
  const PrologueEffects effects = run_prologue(
      state_, instances, backends, context_.settings->settings().hide_window_after_launch);
  // The prologue only reports the effects it wants; going through window_ops_ lets set_window_ops
  // replace what they do.
  if (effects.minimise) window_ops_->minimise();
  if (effects.activate) window_ops_->activate();

  pages_->setCurrentWidget(page_slots_[static_cast<std::size_t>(state_.page.kind())]);
  sidebar_->show_model(sidebar_model(state_, instances, backends, context_.accounts->accounts()),
                       state_.sidebar_collapsed);
  if (create_local_dialog_) create_local_dialog_->setVisible(state_.create_local_open);
  if (sign_in_panel_) sign_in_panel_->setVisible(sign_in_prompt_held());
  place_overlays();
  // Comes last, so listeners find the stack, sidebar and overlays already updated.
  emit rendered();
}

// The overlays are not in the page's layout, so their geometry is set by hand on each resize and
// render. The loop order is the stacking order, as each raise goes above the one before.
void InstancesPage::place_overlays() {
  // The sign-in panel lies above the create-local dialog, both above the pages.
  for (QWidget* overlay : {create_local_dialog_.data(), sign_in_panel_.data()}) {
    if (!overlay) continue;
    overlay->setGeometry(rect());
    overlay->raise();
  }
}

void InstancesPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_overlays();
}

void InstancesPage::navigate_to(Page page) {
  const bool instance_changed =
      apply_navigation(state_, std::move(page), context_.instances->instances());
  if (instance_changed) {
    // The log view belongs to the instance being left; select_instance_tab makes a new one when
    // Logs is next chosen.
    log_view_.reset();
    refresh_memory_control(true);
  }
  schedule_update();
}

// The log view is made on the first visit to Logs and kept while the instance stays the same, so
// changing tabs does not build it again. Without a factory, or when the handle is no longer
// listed, the tab is still selected but no view is made.
void InstancesPage::select_instance_tab(InstanceTab tab) {
  state_.instance_tab = tab;
  const std::string* handle = state_.page.instance_handle();
  if (tab == InstanceTab::Logs && !log_view_ && handle != nullptr && log_view_factory_) {
    if (const auto* view = find_instance(context_.instances->instances(), *handle)) {
      log_view_ = log_view_factory_(instance_log_paths(context_.data_dir, view->folder_name));
    }
  }
  schedule_update();
}

void InstancesPage::set_library_filter(LibraryFilter filter) {
  state_.library_filter = std::move(filter);
  schedule_update();
}

// Each opening starts over with Vanilla and no snapshots, and requests the game versions again.
// These resets come before create_local_opened, so its listeners read the new values.
void InstancesPage::open_create_local_dialog() {
  state_.create_local_open = true;
  state_.show_snapshots = false;
  state_.create_loader = bridge::LoaderKind::Vanilla;
  request_game_versions();
  emit create_local_opened();
  schedule_update();
}

void InstancesPage::close_create_local_dialog() {
  state_.create_local_open = false;
  // Takes focus back from the dialog's inputs, so that the page's shortcuts work again.
  setFocus(Qt::OtherFocusReason);
  schedule_update();
}

void InstancesPage::set_create_loader(bridge::LoaderKind loader) {
  state_.create_loader = loader;
  schedule_update();
}

// Raises the same flag as a newly loaded list, so whoever takes the flags treats the game versions
// as changed although nothing was loaded.
void InstancesPage::set_show_snapshots(bool show) {
  state_.show_snapshots = show;
  state_.game_versions_changed = true;
  schedule_update();
}

// Reads and clears both flags in one step, so a change is reported to one caller only. Several
// changes between two calls count as one.
void InstancesPage::take_version_list_flags(bool& game_versions_changed,
                                            bool& loader_versions_changed) {
  game_versions_changed = std::exchange(state_.game_versions_changed, false);
  loader_versions_changed = std::exchange(state_.loader_versions_changed, false);
}

void InstancesPage::request_game_versions() {
  context_.send(bridge::LoadGameVersions{});
  context_.local_create->start_game_versions_load();
}

// Uses the loader held in state_, so set_create_loader has to come first. For Vanilla nothing is
// sent and no load is started.
void InstancesPage::request_loader_versions(const std::string& game_version) {
  if (state_.create_loader == bridge::LoaderKind::Vanilla) return;
  context_.send(bridge::LoadLoaderVersions{state_.create_loader, game_version});
  context_.local_create->start_loader_versions_load(game_version, state_.create_loader);
}

void InstancesPage::request_java_resolution(const std::string& handle) {
  context_.java_resolve->request(handle);
  context_.send(bridge::ResolveJava{handle});
}

// An offline account needs only a name: "  Steve " is added as "Steve", and a blank input as
// "Player". Other providers are sent on with their configuration.
void InstancesPage::request_add_account(const utils::AuthProviderConfig& provider) {
  if (std::holds_alternative<utils::OfflineProviderConfig>(provider)) {
    const std::string text = offline_nickname_input_->text().toStdString();
    const std::string_view trimmed = utils::trim_white_space(text);
    context_.send(bridge::AddOfflineAccount{trimmed.empty() ? "Player" : std::string(trimmed)});
    return;
  }
  context_.send(bridge::AddAccount{provider});
}

// `force` is handed on unchanged: true after navigation to another instance, false when the
// instance list merely changed. Nothing is emitted if no instance is shown or its handle is no
// longer listed.
void InstancesPage::refresh_memory_control(bool force) {
  const std::string* handle = state_.page.instance_handle();
  if (handle == nullptr) return;
  const auto* view = find_instance(context_.instances->instances(), *handle);
  if (view == nullptr) return;
  emit memory_control_refresh(*view, force);
}

// Returns whether the step was used here; on false, keyPressEvent leaves Escape to the parent
// widget. Cancelling a sign-in only sends the command, and the panel stays until the session drops
// its prompt.
bool InstancesPage::go_back() {
  switch (go_back_case(state_, sign_in_prompt_held())) {
    case GoBackCase::CloseCreateLocal: close_create_local_dialog(); return true;
    case GoBackCase::CancelAuth: context_.send(bridge::CancelAuth{}); return true;
    case GoBackCase::PassOn: return false;
    case GoBackCase::ToLibrary: navigate_to(page::Library{}); return true;
  }
  return false;
}

void InstancesPage::toggle_command_palette() {
  auto& layer = component::DialogLayer::of(this);
  if (state_.palette_open) {
    state_.palette_open = false;
    // Relies on the palette being the topmost dialog while palette_open is set.
    layer.close_topmost();
    return;
  }
  if (!palette_may_open(state_, layer.any_open(), sign_in_prompt_held())) return;
  state_.palette_open = true;
  // The palette and the handler below share this one list, so an index means the same action to
  // both even if the instances change while it is open.
  const auto list = build_palette_list(context_.instances->instances());
  auto* palette = new CommandPalette(list);
  component::Dialog* dialog =
      layer.open(palette, {.top_offset_px = kPaletteTopOffset, .framed = false});
  // However it closes, the flag follows; a page that is gone hears nothing.
  connect(dialog, &component::Dialog::closed, this, [this] { state_.palette_open = false; });
  // The dialog may be gone when a choice arrives, hence the QPointer. It is dismissed before the
  // action runs, so navigation and focus changes come after the palette was told to close.
  connect(palette, &CommandPalette::chosen, this,
          [this, list, dialog = QPointer<component::Dialog>(dialog)](std::size_t index) {
            if (index >= list->actions.size()) return;
            const PaletteAction action = list->actions[index];
            if (dialog) dialog->dismiss();
            apply_palette_action(action);
          });
}

void InstancesPage::apply_palette_action(const PaletteAction& action) {
  state_.palette_open = false;
  if (const auto* launch = std::get_if<palette_action::Launch>(&action)) {
    context_.send(bridge::Launch{std::nullopt, launch->handle});
  } else if (const auto* open = std::get_if<palette_action::OpenPage>(&action)) {
    navigate_to(open->page);
  } else if (std::holds_alternative<palette_action::Refresh>(action)) {
    context_.send(bridge::Refresh{});
  } else {
    // Reached for CreateLocalInstance, the alternative left over; any new kind of action would
    // land here too unless it gets its own branch above.
    navigate_to(page::Library{});
    open_create_local_dialog();
  }
  // After CreateLocalInstance the dialog has just opened, so focus is not pulled back to the page.
  if (!std::holds_alternative<palette_action::CreateLocalInstance>(action)) {
    setFocus(Qt::OtherFocusReason);
  }
}

void InstancesPage::open_settings() { navigate_to(page::Settings{}); }

void InstancesPage::refresh_all() { context_.send(bridge::Refresh{}); }

// Also receives keys that a focused child did not accept. Ignoring an event passes it to the
// parent widget, so keys without a use here are not lost.
void InstancesPage::keyPressEvent(QKeyEvent* event) {
  if (is_key(*event, "escape")) {
    if (!go_back()) event->ignore();
    return;
  }
  if (is_key(*event, "ctrl-,")) {
    open_settings();
    return;
  }
  if (is_key(*event, "ctrl-r")) {
    refresh_all();
    return;
  }
  event->ignore();
}

}  // namespace tarvin::frontend
