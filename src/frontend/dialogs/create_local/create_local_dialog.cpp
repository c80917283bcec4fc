/*
 * Shows the form for creating a local instance and turns it into a command. The page holds whether
 * the form is open, the loader and the snapshot switch; the entity holds the version lists; the
 * widgets themselves hold the typed name and the picked versions. User actions mostly go to the
 * page, and its rendered signal brings them back through render(), which copies the state into the
 * widgets. Submitting builds the command from the form and a fresh snapshot of the lists, sends it
 * and closes the dialog.
 */
#include "frontend/dialogs/create_local/create_local_dialog.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/page_blocks.hpp"
#include "frontend/component/searchable_select.hpp"
#include "frontend/component/switch.hpp"
#include "frontend/component/tab_bar.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/create_local/detail/skeleton_bar.hpp"
#include "frontend/dialogs/create_local/version_list.hpp"
#include "frontend/entity/local_create.hpp"
#include "frontend/pages/main_view/instances_page.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/texts.hpp"
#include "utils/text/text.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

using bridge::LoaderKind;
using utils::Tr;

// The order matters twice: it gives the tabs their order, and render() selects a tab by the
// numeric value of LoaderKind. Each position must therefore equal the enum value, so a new loader
// has to be placed accordingly.
constexpr LoaderKind kLoaders[] = {LoaderKind::Vanilla, LoaderKind::Fabric, LoaderKind::Forge,
                                   LoaderKind::NeoForge};

using component::px;
using component::Space;

// A column of the form: its label, then what follows, 0.25 rem apart.
QVBoxLayout* form_column(QWidget* box) {
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(px(Space::Quarter));
  return column;
}

// Text at seven eighths of the root size that wraps within the form. It starts empty, since
// render() sets the words in the current language.
QLabel* small_text(QWidget* parent, std::optional<QColor> colour = std::nullopt) {
  QLabel* label =
      component::text_box({}, component::Theme::rem_px * 7 / 8, QFont::Normal, colour, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

LocalCreateSnapshot snapshot_of(const LocalCreateEntries& entries) {
  LocalCreateSnapshot lists;
  lists.latest_release = entries.latest_release();
  lists.game_versions = entries.game_versions();
  lists.game_versions_error = entries.game_versions_error();
  lists.game_versions_loading = entries.loading_game_versions();
  // The pair records which game version and loader the loader list was requested for. Without a
  // request both fields keep their defaults.
  if (const auto& request = entries.pending_loader_request()) {
    lists.loader_versions_for = request->game_version;
    lists.loader_versions_loader = request->loader;
  }
  lists.loader_versions = entries.loader_versions();
  lists.loader_versions_error = entries.loader_versions_error();
  lists.loader_versions_loading = entries.loading_loader_versions();
  return lists;
}

// Builds the whole form once, without its translated texts, and makes the connections last,
// followed by a first render(). Widgets are shown, hidden and relabelled afterwards but not
// created again.
CreateLocalDialog::CreateLocalDialog(InstancesPage& page)
    : QWidget(&page), page_(page), name_(new QLineEdit(this)) {
  setObjectName("create-local-dialog");
  const component::Theme& theme = component::current_theme();
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  overlay_ = component::modal_overlay(this);
  fill->addWidget(overlay_);
  // Lets eventFilter() see presses on the veil before the overlay does.
  overlay_->installEventFilter(this);
  panel_ = component::titled_panel({}, overlay_);
  overlay_->add(panel_);

  auto* name_box = new QWidget(panel_);
  QVBoxLayout* name_column = form_column(name_box);
  name_label_ = small_text(name_box);
  folder_preview_ = small_text(name_box, theme.muted_foreground);
  name_->setObjectName("instance-name-input");
  component::style_control(name_);
  // The input was created in the initializer list, before its box existed, with the dialog as
  // parent; here it moves to the box.
  name_->setParent(name_box);
  name_column->addWidget(name_label_);
  name_column->addWidget(name_);
  name_column->addWidget(folder_preview_);
  panel_->add(name_box);

  auto* version_box = new QWidget(panel_);
  QVBoxLayout* version_column = form_column(version_box);
  version_label_ = small_text(version_box);
  version_column->addWidget(version_label_);
  // The error box, the skeleton and the list box share one place in the form. render() shows
  // exactly one: the error if there is one, else the skeleton while loading, else the list.
  game_error_box_ = new QWidget(version_box);
  auto* error_column = new QVBoxLayout(game_error_box_);
  error_column->setContentsMargins(0, 0, 0, 0);
  error_column->setSpacing(px(Space::Half));
  game_error_ = small_text(game_error_box_, theme.red);
  reload_ = component::id_button("reload-local-create-versions", game_error_box_);
  error_column->addWidget(game_error_);
  error_column->addWidget(reload_, 0, Qt::AlignLeft);
  version_column->addWidget(game_error_box_);
  game_skeleton_ = new detail::SkeletonBar(version_box);
  version_column->addWidget(game_skeleton_);
  game_list_box_ = new QWidget(version_box);
  auto* list_column = new QVBoxLayout(game_list_box_);
  list_column->setContentsMargins(0, 0, 0, 0);
  list_column->setSpacing(px(Space::Half));
  // The select takes ownership of its list source. The items arrive later, through
  // refresh_game_versions().
  game_versions_ = new component::SearchableSelect(std::make_unique<VersionList>(), std::nullopt,
                                                   game_list_box_);
  game_versions_->setObjectName("create-local-game-version");
  list_column->addWidget(game_versions_);
  auto* switch_row = new QHBoxLayout;
  switch_row->setSpacing(px(Space::Half));
  snapshots_ = new component::Switch("show-local-create-snapshots", false, game_list_box_);
  snapshots_label_ = small_text(game_list_box_);
  switch_row->addWidget(snapshots_);
  switch_row->addWidget(snapshots_label_, 1);
  list_column->addLayout(switch_row);
  version_column->addWidget(game_list_box_);
  panel_->add(version_box);

  auto* loader_box = new QWidget(panel_);
  QVBoxLayout* loader_column = form_column(loader_box);
  loader_label_ = small_text(loader_box);
  QStringList names;
  for (LoaderKind loader : kLoaders) {
    const std::string_view name = loader_display_name(loader);
    // A string_view need not end in a zero byte, so the length is passed along.
    names.push_back(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  loader_tabs_ = new component::SegmentedTabBar("create-local-loader", names, 0, loader_box);
  loader_column->addWidget(loader_label_);
  loader_column->addWidget(loader_tabs_);
  panel_->add(loader_box);

  loader_version_box_ = new QWidget(panel_);
  QVBoxLayout* loader_version_column = form_column(loader_version_box_);
  loader_version_label_ = small_text(loader_version_box_);
  loader_error_ = small_text(loader_version_box_, theme.red);
  loader_skeleton_ = new detail::SkeletonBar(loader_version_box_);
  loader_versions_ = new component::SearchableSelect(std::make_unique<VersionList>(), std::nullopt,
                                                     loader_version_box_);
  loader_versions_->setObjectName("create-local-loader-version");
  loader_version_column->addWidget(loader_version_label_);
  loader_version_column->addWidget(loader_error_);
  loader_version_column->addWidget(loader_skeleton_);
  loader_version_column->addWidget(loader_versions_);
  panel_->add(loader_version_box_);

  auto* buttons = new QWidget(panel_);
  auto* button_row = new QHBoxLayout(buttons);
  button_row->setContentsMargins(0, 0, 0, 0);
  button_row->setSpacing(px(Space::Half));
  button_row->addStretch(1);
  cancel_ = component::id_button("cancel-create-local", buttons);
  create_ = component::id_button("submit-create-local", buttons);
  create_->set_variant(component::ButtonVariant::Primary);
  button_row->addWidget(cancel_);
  button_row->addWidget(create_);
  panel_->add(buttons);

  status_ = small_text(panel_, theme.red);
  panel_->add(status_);

  connect(reload_, &QAbstractButton::clicked, this, [this] { page_.request_game_versions(); });
  // The new value goes to the page first; render() then sets the switch from the page's state,
  // which stays the one source for it.
  connect(snapshots_, &component::Switch::requested, this,
          [this](bool on) { page_.set_show_snapshots(on); });
  // The loader list depends on the game version, so a new choice requests it anew. A value that
  // holds no version is ignored.
  connect(game_versions_, &component::SearchableSelect::confirmed, this,
          [this](const QVariant& value) {
            if (auto id = version_of(value)) page_.request_loader_versions(*id);
          });
  // The pick lives in the select itself, so there is nothing to store; the render brings the
  // status and the Create button up to date.
  connect(loader_versions_, &component::SearchableSelect::confirmed, this, [this] { render(); });
  connect(loader_tabs_, &component::SegmentedTabBar::requested, this,
          [this](int index) { choose_loader(index); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { page_.close_create_local_dialog(); });
  connect(create_, &QAbstractButton::clicked, this, [this] { submit(); });
  // Each edit of the name can change the folder preview, the status and whether Create is enabled.
  connect(name_, &QLineEdit::textChanged, this, [this] { render(); });
  // The dialog object outlives a single opening, so the name typed last time is cleared here. The
  // picked versions are not touched.
  connect(&page_, &InstancesPage::create_local_opened, this, [this] {
    name_->clear();
    name_->setFocus(Qt::OtherFocusReason);
  });
  connect(&page_, &InstancesPage::rendered, this, [this] { render(); });
  render();
}

// Leaves the name empty: render() and submit() each convert the input's text to UTF-8 and fill it
// in from a local string that lives as long as they use the form.
CreateLocalForm CreateLocalDialog::form() const {
  return CreateLocalForm{
      .name = {},
      .game_version = selected_version_id(*game_versions_),
      .loader_version = selected_version_id(*loader_versions_),
      .loader = page_.state().create_loader,
  };
}

bool CreateLocalDialog::eventFilter(QObject* watched, QEvent* event) {
  // A left press on the veil around the panel closes the dialog; the panel keeps its own.
  if (watched == overlay_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The press is consumed. Other buttons and other events take the normal path below.
    page_.close_create_local_dialog();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void CreateLocalDialog::render() {
  // Closed too: the input keeps its text between openings, and its placeholder follows the
  // language like every text.
  name_->setPlaceholderText(pick(Tr{"Мой инстанс", "My instance"}));
  const MainViewState& state = page_.state();
  // While closed, the change flags are not taken, so lists that arrive meanwhile are put into the
  // selects by the first render after opening.
  if (!state.create_local_open) return;
  bool game_changed = false;
  bool loader_changed = false;
  page_.take_version_list_flags(game_changed, loader_changed);
  // Items are replaced only when a change is flagged, so a render caused by typing leaves the
  // selects' contents alone.
  if (game_changed) refresh_game_versions(snapshot_of(*page_.context().local_create));
  // Vanilla has no loader version and its picker is hidden, so there is nothing to refill;
  // choose_loader() requests a list when another loader is picked.
  if (loader_changed && state.create_loader != LoaderKind::Vanilla) {
    refresh_loader_versions(snapshot_of(*page_.context().local_create));
  }

  // Taken after the refreshes, not before: refresh_game_versions() can send a loader request,
  // which may change what the entity reports. form() below also has to read the selection as the
  // refreshes left it.
  const LocalCreateSnapshot lists = snapshot_of(*page_.context().local_create);
  const std::string name = name_->text().toStdString();
  CreateLocalForm current = form();
  current.name = name;
  const std::optional<std::string> status = local_create_status_text(current, lists);
  const std::optional<std::string> folder =
      folder_preview(name, page_.context().instances->instances());

  panel_->title()->setText(pick(Tr{"Создать локальный инстанс", "Create local instance"}));
  name_label_->setText(pick(Tr{"Имя инстанса", "Instance name"}));
  // No folder name means nothing to preview, and the line disappears rather than standing empty.
  folder_preview_->setVisible(folder.has_value());
  if (folder) {
    folder_preview_->setText(pick(Tr{"Имя папки: ", "Folder name: "}) + qs(*folder));
  }

  version_label_->setText(pick(Tr{"Версия Minecraft", "Minecraft version"}));
  game_error_box_->setVisible(lists.game_versions_error.has_value());
  if (lists.game_versions_error) game_error_->setText(qs(*lists.game_versions_error));
  reload_->set_label(pick(Tr{"Повторить", "Reload"}));
  game_skeleton_->setVisible(!lists.game_versions_error && lists.game_versions_loading);
  game_list_box_->setVisible(!lists.game_versions_error && !lists.game_versions_loading);
  // The faces draw their placeholder in the language of the moment.
  game_versions_->update();
  loader_versions_->update();
  snapshots_->set_on(state.show_snapshots);
  snapshots_label_->setText(pick(Tr{"Показывать снимки", "Show snapshots"}));

  loader_label_->setText(pick(Tr{"Загрузчик", "Loader"}));
  // The enum value is used directly as the tab index, which works as long as kLoaders follows the
  // enum's order.
  loader_tabs_->set_selected(static_cast<int>(state.create_loader));
  const bool with_loader = state.create_loader != LoaderKind::Vanilla;
  loader_version_box_->setVisible(with_loader);
  loader_version_label_->setText(pick(Tr{"Версия загрузчика", "Loader version"}));
  // The same choice of one out of three as for the game versions. With Vanilla the enclosing box
  // is hidden, so none of them shows.
  loader_error_->setVisible(lists.loader_versions_error.has_value());
  if (lists.loader_versions_error) loader_error_->setText(qs(*lists.loader_versions_error));
  loader_skeleton_->setVisible(!lists.loader_versions_error && lists.loader_versions_loading);
  loader_versions_->setVisible(!lists.loader_versions_error && !lists.loader_versions_loading);

  cancel_->set_label(pick(texts::kCancel));
  create_->set_label(pick(Tr{"Создать", "Create"}));
  create_->setEnabled(create_enabled(status, lists));
  // A blank name, spaces included, hides the message so that a newly opened form does not greet
  // the user in red. The status still goes into create_enabled() above.
  const bool show_status = status && !utils::trim_white_space(name).empty();
  status_->setVisible(show_status);
  if (show_status) status_->setText(qs(*status));
}

// Refills the game versions, with or without snapshots, and passes the latest release along. The
// selection is read only after that, since the replacement can change it, and a loader request
// follows if the selected version needs one.
void CreateLocalDialog::refresh_game_versions(const LocalCreateSnapshot& lists) {
  replace_version_items(*game_versions_,
                        game_version_items(*lists.game_versions, page_.state().show_snapshots),
                        lists.latest_release);
  const std::optional<std::string> chosen = selected_version_id(*game_versions_);
  // `chosen` is dereferenced inside, so needs_loader_request() has to be false when no version is
  // selected.
  if (needs_loader_request(page_.state().create_loader, chosen, lists)) {
    page_.request_loader_versions(*chosen);
  }
}

void CreateLocalDialog::refresh_loader_versions(const LocalCreateSnapshot& lists) {
  // Unlike the game versions, loader versions come with no latest release to pass, hence nullopt.
  replace_version_items(*loader_versions_, *lists.loader_versions, std::nullopt);
}

// The index is checked against the table before use; tab 2, for example, gives Forge. The loader
// is set on the page before the request, because the request names just the game version. With no
// version selected nothing is requested.
void CreateLocalDialog::choose_loader(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kLoaders))) return;
  page_.set_create_loader(kLoaders[index]);
  if (auto chosen = selected_version_id(*game_versions_)) page_.request_loader_versions(*chosen);
}

// Reads the input, the selects and the lists again instead of relying on the last render. If they
// do not make a valid command, nothing is sent and the dialog stays open with its contents.
void CreateLocalDialog::submit() {
  const std::string name = name_->text().toStdString();
  CreateLocalForm current = form();
  current.name = name;
  auto command = create_local_command(current, snapshot_of(*page_.context().local_create));
  if (!command) return;
  page_.context().send(std::move(*command));
  page_.close_create_local_dialog();
}

}  // namespace tarvin::frontend
