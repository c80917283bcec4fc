/*
 * Shows one log file at a time under a toolbar and keeps it current while following is on. A
 * chosen path starts a load on the thread pool, whose result returns to the view's thread and
 * replaces the text; a repeating timer then polls the file and either appends the new lines or
 * starts a fresh load. The raw text stays here, while its marks, line starts and folds sit in data
 * shared with the text view, so each change updates that data first and the view's document after
 * it. State changes end in one render step that brings buttons and the empty message in line.
 */
#include "frontend/pages/log_view/log_view.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "frontend/component/icon_button.hpp"
#include "frontend/component/theme.hpp"
#include "frontend/dialogs/confirm.hpp"
#include "frontend/pages/log_view/log_file_select.hpp"
#include "frontend/qt_text.hpp"
#include "frontend/system_open.hpp"
#include "frontend/texts.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {

namespace fs = std::filesystem;

namespace {

using component::px;
using component::Space;

// The file select: 16 rem wide where there is room, giving way down to 5 rem in a narrow window.
constexpr int kFileSelectMaxWidth = 16 * component::Theme::rem_px;
constexpr int kFileSelectMinWidth = 5 * component::Theme::rem_px;
constexpr int kDividerHeight = 16;

// Shown when the launch log itself could not be loaded; the other cases of an empty view get the
// text below.
constexpr utils::Tr kNoLaunchLog{"Лога запуска пока нет", "No launch log yet"};
constexpr utils::Tr kEmptyFile{"Пустой файл", "Empty file"};

// Ties a tool button's object name to its tooltip, so that tooltips can be looked up again when
// the language changes.
struct ToolText {
  const char* id;
  utils::Tr tooltip;
};

// Each id has to match the one given to add_tool in build(): a button without an entry here ends
// up with an empty tooltip.
constexpr ToolText kToolTexts[] = {
    {"log-find", texts::kFind},
    {"log-wrap", {"Переносить строки", "Wrap lines"}},
    {"log-color", {"Подсвечивать строки", "Color lines"}},
    {"log-collapse", {"Сворачивать стектрейсы", "Collapse stack traces"}},
    {"log-follow", {"Обновлять", "Keep updating"}},
    {"log-bottom", {"Вниз", "Scroll to bottom"}},
    {"log-clear", {"Очистить", "Clear"}},
    {"log-copy", {"Скопировать", "Copy"}},
    {"log-upload", {"Загрузить лог на {}", "Upload the log to {}"}},
    {"log-open", {"Открыть файл", "Open file"}},
};

// "{}" stands for the upload service's host, which comes from outside and goes in verbatim.
QString tooltip_for(const QString& id, const std::string& upload_host) {
  // A linear search is enough for a table this short, and it runs only when the language changed.
  // The host replaces "{}" after translation, so both languages can place it where their grammar
  // wants it.
  for (const ToolText& tool : kToolTexts) {
    if (id == QLatin1String(tool.id))
      return qs(tool.tooltip.text()).replace(QStringLiteral("{}"), qs(upload_host));
  }
  return {};
}

// The object name is what the style sheet in build() selects to give the line its colour; the
// width is one theme border.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("log-toolbar-divider");
  line->setFixedSize(component::Theme::border_px, kDividerHeight);
  return line;
}

}  // namespace

// selected_path_ is taken from paths_, as the parameter has been moved from by then. The launch
// log is thus the first file shown.
LogView::LogView(LogViewPaths paths, LogViewServices services, QWidget* parent,
                 std::chrono::milliseconds tick_period)
    : QWidget(parent),
      paths_(std::move(paths)),
      services_(std::move(services)),
      selected_path_(paths_.launch_log) {
  setObjectName("log-view");
  // The widgets have to exist before the load starts, because spawn_log_file_load() ends in
  // render(), which touches all of the buttons.
  build();
  follow_timer_.setInterval(tick_period);
  connect(&follow_timer_, &QTimer::timeout, this, [this] { tick(); });
  // The timer runs whether following is on or not: it also drives the refresh of the file list,
  // and the poll itself decides when to do nothing.
  follow_timer_.start();
  spawn_log_file_load();
}

// The pool task holds just the promise and a copy of the path, so it can outlive the view without
// touching it.
LogView::~LogView() {
  // A load still running finishes on its own; its result goes nowhere.
  if (load_task_) load_task_->disconnect(this);
}

void LogView::build() {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(px(Space::Half));

  auto* header = new QHBoxLayout();
  header->setSpacing(px(Space::Quarter));
  std::vector<LogFileGroup> groups = collect_log_files(paths_.launch_log, paths_.game_dir);
  // Taken before the groups are moved into the select; refresh_log_files() compares later scans
  // against this list.
  known_paths_ = collect_log_paths(groups);
  file_select_ = build_log_file_select(std::move(groups), this);
  // In a narrow window it gives way before the buttons would be drawn over it.
  file_select_->setMinimumWidth(kFileSelectMinWidth);
  file_select_->setMaximumWidth(kFileSelectMaxWidth);
  file_select_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A confirmed value that carries no log path is ignored, and the file in view stays.
  connect(file_select_, &component::SearchableSelect::confirmed, this, [this](const QVariant& v) {
    if (auto path = log_path_of(v)) choose_file(*path);
  });
  // With 1000 parts against 1 for the stretch, the select takes nearly all the free width until
  // its maximum, and the stretch gets the rest, which pushes the buttons to the right.
  header->addWidget(file_select_, 1000);
  header->addStretch(1);

  find_ = add_tool("log-find", "icons/search.svg");
  wrap_ = add_tool("log-wrap", "icons/text-wrap.svg");
  color_ = add_tool("log-color", "icons/palette.svg");
  collapse_button_ = add_tool("log-collapse", "icons/list-collapse.svg");
  follow_button_ = add_tool("log-follow", "icons/radio.svg");
  bottom_ = add_tool("log-bottom", "icons/arrow-down-to-line.svg");
  clear_ = add_tool("log-clear", "icons/eraser.svg");
  copy_ = add_tool("log-copy", "icons/copy.svg");
  upload_ = add_tool("log-upload", "icons/upload.svg");
  open_ = add_tool("log-open", "icons/external-link.svg");
  for (component::IconButton* w : {find_, wrap_, color_, collapse_button_}) header->addWidget(w);
  header->addSpacing(px(Space::Quarter));
  header->addWidget(divider(this));
  header->addSpacing(px(Space::Quarter));
  for (component::IconButton* w : {follow_button_, bottom_, clear_}) header->addWidget(w);
  header->addSpacing(px(Space::Quarter));
  header->addWidget(divider(this));
  header->addSpacing(px(Space::Quarter));
  for (component::IconButton* w : {copy_, upload_, open_}) header->addWidget(w);
  root->addLayout(header);

  auto* area = new QGridLayout();
  area->setContentsMargins(0, 0, 0, 0);
  // The text view gets the same data object this class writes to, not a copy, so marks changed
  // here are what its highlighter reads.
  text_view_ = new LogTextView(data_, log_colors_from_theme(), this);
  empty_state_ = new QLabel(this);
  empty_state_->setObjectName("log-empty-state");
  component::set_text_role(empty_state_, component::TextRole::Muted);
  empty_state_->setAlignment(Qt::AlignCenter);
  // The label shares the grid cell with the text view and lies above it; without this it would
  // swallow clicks and wheel turns meant for the text.
  empty_state_->setAttribute(Qt::WA_TransparentForMouseEvents);
  area->addWidget(text_view_, 0, 0);
  area->addWidget(empty_state_, 0, 0, Qt::AlignCenter);
  root->addLayout(area, 1);

  const component::Theme& theme = component::current_theme();
  setStyleSheet(QString("QFrame#log-toolbar-divider { background: %1; }"
                        "QLabel#log-empty-state { font-size: 14px; color: %2; }"
                        "QWidget#log-find-bar { background: %3; border: 1px solid %1;"
                        " border-radius: 6px; }")
                    .arg(theme.border.name(), theme.muted_foreground.name(), theme.tab_bar.name()));

  using component::IconButton;
  connect(find_, &IconButton::clicked, this, [this] { text_view_->open_find_bar(); });
  connect(wrap_, &IconButton::clicked, this, [this] { toggle_wrap_lines(); });
  connect(color_, &IconButton::clicked, this, [this] { toggle_color_lines(); });
  connect(collapse_button_, &IconButton::clicked, this, [this] { set_collapse(!collapse_); });
  connect(follow_button_, &IconButton::clicked, this, [this] { toggle_following(); });
  connect(bottom_, &IconButton::clicked, this, [this] { text_view_->scroll_to_end(); });
  connect(clear_, &IconButton::clicked, this, [this] { clear_log_lines(); });
  connect(copy_, &IconButton::clicked, this, [this] { copy_log_text(); });
  connect(upload_, &IconButton::clicked, this, [this] { upload_log(); });
  connect(open_, &IconButton::clicked, this, [this] { open_log_file(); });
  render();
}

// Tooltips are not set here: render() looks them up by object name, which is the id.
component::IconButton* LogView::add_tool(const char* id, const char* icon) {
  auto* button = component::id_button(id, this);
  button->set_icon(icon);
  button->set_variant(component::ButtonVariant::Ghost);
  button->set_size(component::ButtonSize::Compact);
  return button;
}

// Empty while a load runs, so the message for an empty file does not flash up before the content
// is known; also empty whenever there is text.
QString LogView::empty_state_text() const {
  if (loading_ || !text_view_->document()->isEmpty()) return {};
  if (load_failed_ && same_log_path(selected_path_, paths_.launch_log))
    return qs(kNoLaunchLog.text());
  return qs(kEmptyFile.text());
}

// Safe to repeat at any time after build(): it derives the whole toolbar state from the members
// and the document, and changes none of the log data.
void LogView::render() {
  const bool empty = text_view_->document()->isEmpty();
  const bool gzip = is_gzip_log(selected_path_);
  // Followed lines render on every tick: only what changed is set, so nothing repaints for
  // nothing.
  const utils::Language language = utils::current_language();
  // The stored language starts out unset, so the first render fills in the tooltips; later ones do
  // so only after a language change.
  if (!tooltips_language_ || *tooltips_language_ != language) {
    tooltips_language_ = language;
    for (component::IconButton* button : {find_, wrap_, color_, collapse_button_, follow_button_,
                                          bottom_, clear_, copy_, upload_, open_})
      button->setToolTip(tooltip_for(button->objectName(), services_.upload_host));
  }
  auto select = [](component::IconButton& button, bool on) {
    if (button.selected() != on) button.set_selected(on);
  };
  find_->setEnabled(!empty);
  select(*wrap_, wrap_lines_);
  select(*color_, data_->color_lines);
  select(*collapse_button_, collapse_);
  // A gzip log is not followed, so the button shows off and is disabled, yet following_ keeps its
  // value and applies again once a plain file is chosen.
  select(*follow_button_, following_ && !gzip);
  follow_button_->setEnabled(!gzip);
  for (component::IconButton* button : {bottom_, clear_, copy_, upload_})
    button->setEnabled(!empty);
  open_->setEnabled(!load_failed_);
  const QString empty_text = empty_state_text();
  if (empty_state_->text() != empty_text) empty_state_->setText(empty_text);
  empty_state_->setVisible(!empty_text.isEmpty());
}

// Choosing the file already in view does nothing, so its scroll position and folds survive.
// Otherwise the path is stored first, since the load reads it from the member.
void LogView::choose_file(const fs::path& path) {
  if (same_log_path(path, selected_path_)) return;
  selected_path_ = path;
  spawn_log_file_load();
}

// Reads selected_path_ on a pool thread and hands the result to apply_loaded_log() through a
// future watcher. Until that arrives, loading_ holds back polling, because follow_ still belongs
// to the earlier content.
void LogView::spawn_log_file_load() {
  loading_ = true;
  auto watcher = std::make_unique<QFutureWatcher<LoadResult>>();
  // QPromise can't be copied; sharing it lets the pool's lambda be copied and keeps the promise
  // alive until the task has finished.
  auto promise = std::make_shared<QPromise<LoadResult>>();
  watcher->setFuture(promise->future());
  QFutureWatcher<LoadResult>* raw = watcher.get();
  connect(raw, &QFutureWatcherBase::finished, this, [this, raw] {
    // Accepts a result only from the current watcher. The count is zero if the promise went away
    // without delivering anything, and taking a result then would be invalid.
    if (load_task_.get() != raw || !raw->future().isValid() || raw->future().resultCount() == 0)
      return;
    LoadResult result = raw->future().takeResult();
    apply_loaded_log(std::move(result));
  });
  // Replacing the watcher drops the earlier load's result unseen.
  if (load_task_) load_task_->disconnect(this);
  // The watcher is connected and stored before the task is queued, so even a load that finishes at
  // once finds its receiver.
  load_task_ = std::move(watcher);
  // The path is captured by value and no member is used, so the user may choose another file
  // meanwhile. The display form is built here too, which keeps that pass over a long text off the
  // interface thread.
  QThreadPool::globalInstance()->start([promise, path = selected_path_] {
    promise->start();
    LoadResult result{path, read_log_file(path), {}};
    if (result.log) result.display = log_display_text(result.log->text);
    promise->addResult(std::move(result));
    promise->finish();
  });
  render();
}

// Takes over a finished load. A failed one is treated as an empty log, so the earlier file's text,
// marks and folds don't stay behind under the new path.
void LogView::apply_loaded_log(LoadResult result) {
  if (!same_log_path(result.path, selected_path_)) return;
  loading_ = false;
  load_failed_ = !result.log;
  LoadedLog log = result.log ? std::move(*result.log) : LoadedLog{};
  follow_ = std::move(log.follow);
  text_ = std::move(log.text);
  // The highlighter reads the marks while the document changes: they go first.
  data_->line_marks = std::move(log.line_marks);
  data_->line_starts = std::move(log.line_starts);
  // Copied here and moved into the view below: both sides keep their own list of ranges.
  data_->folds = log.folds;
  text_view_->replace_text(result.display, std::move(log.folds), collapse_);
  text_view_->scroll_to_end();
  render();
  emit log_applied();
}

// Polls on every tick but scans the directories only on each kLogRefreshTicks-th one. The list
// comes first, so a reload started by the poll doesn't hold it up.
void LogView::tick() {
  ++ticks_;
  if (ticks_ % kLogRefreshTicks == 0) refresh_log_files();
  poll_followed_file();
}

void LogView::poll_followed_file() {
  if (loading_ || !following_ || is_gzip_log(selected_path_)) return;
  // load_failed_ goes along with the follow state, so the poll knows whether the last load had
  // found a log.
  PollResult step = poll_log_file(selected_path_, follow_, load_failed_);
  switch (step.kind) {
    case PollResult::Kind::Nothing: return;
    case PollResult::Kind::Reload: spawn_log_file_load(); return;
    case PollResult::Kind::Lines: append_log_lines(step.lines); return;
  }
}

void LogView::refresh_log_files() {
  std::vector<LogFileGroup> groups = collect_log_files(paths_.launch_log, paths_.game_dir);
  std::vector<fs::path> paths = collect_log_paths(groups);
  // The four-iterator form also compares lengths, so an added or removed file counts as a change.
  // An unchanged list leaves the select alone.
  if (std::equal(paths.begin(), paths.end(), known_paths_.begin(), known_paths_.end(),
                 same_log_path))
    return;
  known_paths_ = std::move(paths);
  replace_log_file_groups(*file_select_, std::move(groups), selected_path_);
}

// Adds complete new lines to text, marks, starts, folds and view, which must stay in step line by
// line. It either rebuilds everything, dropping the oldest lines, or extends what is there.
void LogView::append_log_lines(std::string_view chunk) {
  // One closing line feed ends the last line and doesn't open another: "a\nb\n" becomes "a\nb",
  // one feed plus one, so two lines.
  if (chunk.ends_with('\n')) chunk.remove_suffix(1);
  const std::size_t added_lines =
      static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\n')) + 1;
  const std::size_t shown_lines = data_->line_marks.size();
  // Asked before the text grows; afterwards the new lines would lie below the viewport and a view
  // at the end would no longer look so.
  const bool was_at_bottom = text_view_->at_bottom();
  if (append_rebuilds(shown_lines, added_lines, text_.size(), chunk.size() + 1)) {
    std::string whole = std::move(text_);
    if (!whole.empty()) whole += '\n';
    whole.append(chunk);
    // Dropping lines from the front shifts every line number and offset, so marks, starts and
    // folds are computed anew instead of extended.
    text_ = std::string(keep_last_lines(whole));
    data_->line_marks = mark_log_lines(text_, std::nullopt);
    data_->line_starts = compute_line_starts(text_, 0, true);
    data_->folds = compute_folds(data_->line_marks);
    text_view_->replace_text(log_display_text(text_), data_->folds, collapse_);
  } else {
    std::optional<LogLevel> previous;
    // The last shown line's level is passed on, since a chunk can begin in the middle of an entry,
    // such as with the rest of a stack trace.
    if (shown_lines > 0) previous = data_->line_marks.back().level;
    const std::vector<LineMark> marks = mark_log_lines(chunk, previous);
    // The stored text has no closing line feed, so the separator goes in front. The marks above
    // come from the chunk without it, or it would count as an extra empty line.
    std::string added = shown_lines > 0 ? "\n" : "";
    added.append(chunk);
    // Must run before text_ grows, as its size is the offset of the added part. With "abc" shown
    // and "\nde" added, the new line starts at 3 + 1 = 4.
    const std::vector<std::uint64_t> starts =
        compute_line_starts(added, text_.size(), shown_lines == 0);
    data_->line_marks.insert(data_->line_marks.end(), marks.begin(), marks.end());
    data_->line_starts.insert(data_->line_starts.end(), starts.begin(), starts.end());
    // The old line count tells where the new marks begin, so a trace that continues across the
    // border can lengthen its existing fold.
    extend_folds(data_->folds, data_->line_marks, shown_lines);
    text_ += added;
    text_view_->append_text(log_display_text(added), data_->folds, collapse_, was_at_bottom);
    render();
    return;
  }
  if (was_at_bottom) text_view_->scroll_to_end();
  render();
}

// Empties the view only; the file on disk and follow_ are untouched, so following goes on from
// where it was and shows just what is written next.
void LogView::clear_log_lines() {
  data_->line_marks.clear();
  data_->line_starts.clear();
  data_->folds.clear();
  text_.clear();
  text_view_->replace_text(QString(), {}, false);
  render();
}

// Folds or unfolds what is shown now; the stored flag also decides how ranges from later loads and
// appends start out.
void LogView::set_collapse(bool on) {
  collapse_ = on;
  if (on) {
    text_view_->fold_all();
  } else {
    text_view_->unfold_all();
  }
  render();
}

void LogView::toggle_color_lines() {
  // The flag lives in the shared data and has to flip before rehighlight(), which colours by it.
  data_->color_lines = !data_->color_lines;
  text_view_->rehighlight();
  render();
}

void LogView::toggle_wrap_lines() {
  wrap_lines_ = !wrap_lines_;
  text_view_->set_wrap(wrap_lines_);
  render();
}

// Turning it on polls at once instead of waiting for the next tick. The flag is set first, because
// the poll returns early while following is off.
void LogView::toggle_following() {
  const bool was_on = following_;
  following_ = !following_;
  if (!was_on) poll_followed_file();
  render();
}

void LogView::copy_log_text() { frontend::copy_log_text(qs(text_), *services_.notifications); }

void LogView::upload_log() {
  // A snapshot: lines appended while the dialog is open don't change what it was given. The
  // commands are copied, so the button works again next time.
  auto text = std::make_shared<const std::string>(text_);
  if (services_.open_upload_confirm)
    services_.open_upload_confirm(*this, std::move(text), services_.commands);
}

void LogView::open_log_file() {
  if (services_.path_opener) frontend::open_log_file(*services_.path_opener, selected_path_);
}

// The returned function owns its copy of the address but keeps only a pointer to the settings
// entries, which must outlive every call of it.
UploadConfirmOpener upload_confirm_opener(utils::Url log_paste,
                                          const LauncherSettingsEntries* language) {
  return
      [log_paste = std::move(log_paste), language](
          QWidget& view, std::shared_ptr<const std::string> text, bridge::CommandSender commands) {
        dialogs::open_upload_log_confirm(&view, std::move(text), log_paste, std::move(commands),
                                         language);
      };
}

// Returns null when no log paths result for the instance id, so the caller has to check before
// using the view.
LogView* create_log_view(const LauncherContext& context, std::string_view instance_id,
                         QWidget* parent) {
  const utils::Url& log_paste = context.log_paste;
  std::optional<LogViewPaths> paths = log_view_paths(context.data_dir, instance_id);
  if (!paths) return nullptr;
  LogViewServices services{
      .commands = context.commands,
      .notifications = context.notifications,
      .path_opener = context.openers.paths,
      .upload_host = std::string(log_paste.host()),
      .open_upload_confirm = upload_confirm_opener(log_paste, context.settings),
  };
  return new LogView(std::move(*paths), std::move(services), parent);
}

}  // namespace tarvin::frontend
