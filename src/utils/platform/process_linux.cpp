/*
 * Starts child processes with posix_spawn, hands their piped output to sinks and waits for their
 * end on the calling thread. spawn collects file actions for the standard streams, starts the
 * child in a process group of its own and stores pid, pidfd and pipe ends in a ChildState. wait
 * then alternates a round of checks with a poll over the pipes, the pidfd and an eventfd that a
 * stop request writes to. Kill handles share the pid under a mutex, so no signal follows the
 * reaping. A Child dropped without release kills its group and reaps the child.
 */
#include "utils/process/process.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/process/detail/child_output.hpp"

extern char** environ;

namespace tarvin::utils::process {

namespace detail {

// What a KillHandle shares with its child: the number stays valid until `reaped` is set, since
// the system keeps it for the unreaped child (and its group).
struct ChildShared {
  // Held across each check of `reaped` together with the kill or waitid that depends on it, so the
  // number cannot be freed between the two.
  std::mutex mutex;
  pid_t pid = -1;
  bool reaped = false;

  // The negative number addresses the whole group, whose id equals the child's pid because spawn
  // asks for group 0: for pid 4321, kill(-4321, SIGKILL) also reaches what the child started,
  // unless that moved to another group.
  void kill_group() {
    std::lock_guard lock(mutex);
    if (!reaped) ::kill(-pid, SIGKILL);
  }
};

struct Stream {
  int fd = -1;  // the read end of the pipe; -1 when not piped or once closed
  OutputSink sink;

  bool open() const noexcept { return fd >= 0; }
};

struct ChildState {
  std::shared_ptr<ChildShared> shared = std::make_shared<ChildShared>();
  int pidfd = -1;
  Stream out;
  Stream err;
  // Filled by try_reap once it has seen the end; empty until then.
  std::optional<ExitStatus> status;
  std::optional<Deadline> exited_at;
  // Set by Child::release; the destructor then neither kills nor reaps.
  bool released = false;

  ChildState() = default;
  ChildState(const ChildState&) = delete;
  ChildState& operator=(const ChildState&) = delete;
  ~ChildState();

  pid_t pid() const noexcept { return shared->pid; }
  std::expected<void, IoError> try_reap();
  void close_stream(Stream& stream, bool flush);
  void read_available(Stream& stream);
};

}  // namespace detail
}  // namespace tarvin::utils::process

// The members both systems share, now that ChildState is complete.
#include "utils/platform/detail/child_common.hpp"

namespace tarvin::utils::process {

namespace {

using detail::ChildState;
using detail::Stream;

// Reads per stream and poll round: a child that writes without pause must not keep the waiter
// from its deadline and stop checks.
constexpr int kReadsPerRound = 16;
// Together with the 16 reads above, one round takes at most 1 MiB from a stream. The buffer lives
// on the stack of read_available.
constexpr std::size_t kReadChunk = 64 * 1024;
// Without a pidfd the waiter looks for the child's end this often.
constexpr std::chrono::milliseconds kReapPollInterval{10};

// Owns one descriptor, so that the early returns in route_output, spawn and wait close what they
// had opened; -1 means nothing is held.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // The source is left at -1, so growing the vector of handed ends moves the owners without
  // closing a descriptor.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the very descriptor it should keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Ties the init call to its destroy call; after a failed init there is nothing to destroy, and
// spawn gives up when ok() is false.
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool ok() const noexcept { return ok_; }
  posix_spawn_file_actions_t* get() noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// The same pairing for the attributes that carry the group and signal settings.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const noexcept { return ok_; }
  posix_spawnattr_t* get() noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

using detail::child_environment;
using detail::invalid_command_text;
using detail::spawn_error;
using detail::wait_error;

// Copies the `NAME=value` strings, so later changes for the child leave this process alone. A null
// environ, as clearenv leaves it, gives an empty list.
std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

// Points the child's descriptor `target` where `output` says. A pipe's read end goes to `stream`;
// descriptors the child takes over are kept in `handed` until the spawn is done.
std::expected<void, ProcessError> route_output(const Command& command, const Output& output,
                                               int target, FileActions& actions, Stream& stream,
                                               std::vector<UniqueFd>& handed) {
  // The posix_spawn_file_actions calls return the error number and do not report through errno,
  // hence from_os here. The copy that dup2 makes in the child is not close-on-exec, so `target`
  // survives the exec.
  auto add_dup = [&](int fd) -> std::expected<void, ProcessError> {
    if (int failed = ::posix_spawn_file_actions_adddup2(actions.get(), fd, target); failed != 0) {
      return std::unexpected(spawn_error(command.program, IoError::from_os(failed)));
    }
    return {};
  };
  auto add_pipe = [&]() -> std::expected<void, ProcessError> {
    int ends[2];
    // The flag is set in the same call that makes the pipe, so a spawn on another thread cannot
    // pass the write end to its own child; such a copy would hold back the end of the stream.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return std::unexpected(spawn_error(command.program, IoError::last_os_error()));
    }
    UniqueFd read_end(ends[0]);
    // The dup2 action names this number and runs only during posix_spawn, so the write end has to
    // stay open until then.
    handed.emplace_back(ends[1]);
    // Each end of a pipe has its own status flags: the read end becomes non-blocking so that
    // read_available can stop at an empty pipe, while the child still writes to a blocking one.
    if (::fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
      return std::unexpected(spawn_error(command.program, IoError::last_os_error()));
    }
    if (auto added = add_dup(ends[1]); !added) return added;
    // Ownership passes to the stream once nothing can fail any more; until here an early return
    // closes the end through `read_end`.
    stream.fd = read_end.release();
    return {};
  };

  return std::visit(
      [&](const auto& route) -> std::expected<void, ProcessError> {
        using Route = std::decay_t<decltype(route)>;
        if constexpr (std::is_same_v<Route, output::SameAsStdout>) {
          // Copying descriptor 1 onto itself would leave the child writing to this process's own
          // standard output.
          if (target == STDOUT_FILENO) {
            return std::unexpected(spawn_error(
                command.program, IoError::custom(IoError::Kind::InvalidInput,
                                                 "standard output cannot follow itself")));
          }
          // File actions run in the order they were added, and spawn routes standard output first,
          // so descriptor 1 already leads to its target here. With a captured stdout both streams
          // share that pipe, and the Stream for stderr stays closed.
          return add_dup(STDOUT_FILENO);
        } else if constexpr (std::is_same_v<Route, output::Discard>) {
          if (int failed = ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                                              O_WRONLY, 0);
              failed != 0) {
            return std::unexpected(spawn_error(command.program, IoError::from_os(failed)));
          }
          return {};
        } else if constexpr (std::is_same_v<Route, output::Capture>) {
          stream.sink.capture(route.limit);
          return add_pipe();
        } else if constexpr (std::is_same_v<Route, output::Lines>) {
          stream.sink.split_lines(route.on_line);
          return add_pipe();
        } else if constexpr (std::is_same_v<Route, output::Chunks>) {
          stream.sink.hand_on(route.on_data);
          return add_pipe();
        } else {
          // open would stop at the NUL: a path of `a`, NUL, `b` would create the file `a`.
          if (route.path.native().find('\0') != std::string::npos) {
            return std::unexpected(ProcessError(process_error::OutputFile{
                route.path,
                IoError::custom(IoError::Kind::InvalidInput, "the path holds a NUL byte")}));
          }
          int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (route.append ? O_APPEND : O_TRUNC);
          // Opening in this process lets a failure name the output file, and a relative path
          // counts from this process's directory, not from working_dir. An existing file is
          // emptied here unless appending, even if the spawn fails later.
          int fd = ::open(route.path.c_str(), flags, 0666);
          if (fd < 0) {
            return std::unexpected(
                ProcessError(process_error::OutputFile{route.path, IoError::last_os_error()}));
          }
          handed.emplace_back(fd);
          return add_dup(fd);
        }
      },
      output);
}

// Rounds up, since 0.4 ms cut down to 0 would make wait spin until the deadline; it gives 1. No
// deadline gives -1, which poll takes as no limit, and a passed one gives 0. The cap of 86,400,000
// ms fits an int, and waking early does no harm because wait computes the rest anew.
int poll_timeout_ms(std::optional<Deadline> wake_at) {
  if (!wake_at) return -1;
  auto left = *wake_at - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 24 * 3600 * 1000));
}

// A pidfd becomes readable when the process ends, so poll can watch it beside the pipes. On -1,
// from old headers or a refusing kernel, wait looks for the end at intervals.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

namespace detail {

// The pipes are closed for a released child too, so its later writes to them fail with SIGPIPE or
// EPIPE while it runs on.
ChildState::~ChildState() {
  close_stream(out, false);
  close_stream(err, false);
  if (!released) {
    std::lock_guard lock(shared->mutex);
    // The pid is still -1 when spawn failed before a child existed.
    if (!shared->reaped && shared->pid > 0) {
      ::kill(-shared->pid, SIGKILL);
      // Without WNOHANG this blocks until the killed child is gone, so no zombie stays behind; a
      // signal that interrupts the wait just repeats it.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(shared->pid), &info, WEXITED) < 0 &&
             errno == EINTR) {
      }
      // Kill handles can outlive this state, and the system may now give the number to another
      // process.
      shared->reaped = true;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
}

// Looks for the end without blocking. Success with `status` still empty means the child runs or a
// signal interrupted the look, so the caller has to ask again.
std::expected<void, IoError> ChildState::try_reap() {
  std::lock_guard lock(shared->mutex);
  if (shared->reaped) return {};
  // Starts zeroed because waitid also returns 0 when no child has ended; a si_pid of 0 tells the
  // two apart.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(shared->pid), &info, WEXITED | WNOHANG) < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(IoError::last_os_error());
  }
  if (info.si_pid == 0) return {};  // still running
  shared->reaped = true;
  ExitStatus ended;
  // si_status holds the exit code only for CLD_EXITED; after a kill or a core dump it holds the
  // signal number. An exit(3) gives code 3, a SIGKILL gives signal 9.
  if (info.si_code == CLD_EXITED) {
    ended.code = info.si_status;
  } else {
    ended.signal = info.si_status;
  }
  status = ended;
  return {};
}

// A closed stream is left alone, so the sink is told of its end once. `flush` is true when reading
// came to its end and false when the state is being dropped.
void ChildState::close_stream(Stream& stream, bool flush) {
  if (!stream.open()) return;
  ::close(stream.fd);
  // Marked closed before the sink runs, so nothing that happens in there can lead to a second
  // close of the number.
  stream.fd = -1;
  stream.sink.end(flush);
}

// Stops at an empty pipe, at the end of the stream or after the allowed reads. Data left over is
// not lost: poll reports a pipe as readable for as long as it holds some.
void ChildState::read_available(Stream& stream) {
  char buffer[kReadChunk];
  for (int round = 0; round < kReadsPerRound && stream.open(); ++round) {
    ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
    if (n > 0) {
      stream.sink.deliver(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_stream(stream, true);  // end of the stream, or a read that cannot go on
  }
}

}  // namespace detail

// An empty handle does nothing. The lock inside kill_group lets this run on another thread while
// wait is reaping.
void KillHandle::kill() const {
  if (shared_) shared_->kill_group();
}

// These members are defined here because unique_ptr needs the complete ChildState to destroy it.
Child::Child(std::unique_ptr<detail::ChildState> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
// Assigning over a Child destroys its former state, which kills and reaps a child that was still
// held.
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

// The flag has to be set before the reset, since the destructor reads it.
void Child::release() && {
  if (state_) state_->released = true;
  state_.reset();
}

std::expected<Child, ProcessError> Child::spawn(Command command) {
  // Checked before any route is opened, so a refused command does not empty an output file.
  if (auto invalid = invalid_command_text(command)) {
    return std::unexpected(spawn_error(command.program, std::move(*invalid)));
  }
  FileActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) {
    return std::unexpected(spawn_error(command.program, IoError::from_os(ENOMEM)));
  }

  auto state = std::make_unique<detail::ChildState>();
  // These descriptors must stay open until posix_spawn has run the dup2 actions. The closefrom
  // action is added last for the same reason: in the child it closes them.
  std::vector<UniqueFd> handed;
  // A child that reads its standard input gets the end of file at once and cannot take input meant
  // for this process.
  if (int failed =
          ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      failed != 0) {
    return std::unexpected(spawn_error(command.program, IoError::from_os(failed)));
  }
  if (auto routed =
          route_output(command, command.stdout_to, STDOUT_FILENO, actions, state->out, handed);
      !routed) {
    return std::unexpected(std::move(routed.error()));
  }
  if (auto routed =
          route_output(command, command.stderr_to, STDERR_FILENO, actions, state->err, handed);
      !routed) {
    return std::unexpected(std::move(routed.error()));
  }
  // Done as an action, so this process keeps its own directory. The exec comes after it, so a
  // relative program path is looked up from the new directory.
  if (command.working_dir) {
    if (int failed =
            ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());
        failed != 0) {
      return std::unexpected(spawn_error(command.program, IoError::from_os(failed)));
    }
  }
  // Everything of ours is opened close-on-exec; this also catches what libraries open without it.
  if (int failed = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
      failed != 0) {
    return std::unexpected(spawn_error(command.program, IoError::from_os(failed)));
  }

  // A group of its own, default signal handling and nothing blocked, whatever this process set.
  sigset_t all_signals;
  sigset_t no_signals;
  // Ignored signals stay ignored across an exec; without the full set a SIGPIPE ignored here would
  // be ignored in the child as well.
  sigfillset(&all_signals);
  // The signal mask is inherited too, hence the empty one.
  sigemptyset(&no_signals);
  ::posix_spawnattr_setpgroup(attributes.get(), 0);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  ::posix_spawnattr_setflags(
      attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args;
  args.reserve(command.args.size() + 1);
  args.push_back(command.program.native());
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change from here until the spawn.
  // `/bin/ls` with `-l` gives `/bin/ls`, `-l`, null.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(inherited_environment(), command.env, false);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as it stands, with no search through PATH. A program that cannot be executed
  // is reported here as an error number.
  if (int failed = ::posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(),
                                 argv.data(), envp.data());
      failed != 0) {
    return std::unexpected(spawn_error(command.program, IoError::from_os(failed)));
  }
  // While a write end stayed open here, read would never return 0 and the stream would never end.
  handed.clear();  // the child holds its ends now
  // From here on the destructor of the state ends the child if it is dropped.
  state->shared->pid = pid;
  state->pidfd = open_pidfd(pid);
  return Child(std::move(state));
}

// Needs a Child that still holds its state; a moved-from one has none.
std::expected<ExitStatus, ProcessError> Child::wait(std::stop_token stop,
                                                    std::optional<Deadline> deadline) {
  ChildState& s = *state_;
  if (detail::ended_and_drained(s)) return *s.status;

  // Nothing reads this eventfd, so once written it stays readable, and a stop that arrives just
  // before poll still wakes it.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return std::unexpected(wait_error(IoError::last_os_error()));
  // Declared after `wake` and so destroyed before it: the destructor waits for a callback running
  // on another thread, which therefore cannot write to a closed descriptor. If the stop was
  // already requested, the callback runs right here.
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    std::uint64_t one = 1;
    (void)::write(fd, &one, sizeof one);
  });

  while (true) {
    std::optional<Deadline> wake_at;
    if (auto over = detail::wait_round(s, stop, deadline, wake_at)) return std::move(*over);
    // Nothing that poll watches tells of the child's end in this case, so the sleep is limited to
    // 10 ms.
    if (!s.status && s.pidfd < 0) {
      wake_at = detail::earlier(wake_at, Clock::now() + kReapPollInterval);
    }

    // Room for both pipes, the pidfd and the eventfd. The pidfd is left out once the end is known,
    // because it stays readable and would make each poll return at once.
    pollfd fds[4];
    nfds_t count = 0;
    auto watch = [&](int fd) { fds[count++] = pollfd{.fd = fd, .events = POLLIN, .revents = 0}; };
    if (s.out.open()) watch(s.out.fd);
    if (s.err.open()) watch(s.err.fd);
    if (!s.status && s.pidfd >= 0) watch(s.pidfd);
    watch(wake.get());
    if (::poll(fds, count, poll_timeout_ms(wake_at)) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(wait_error(IoError::last_os_error()));
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Tests for more than POLLIN: when the last writer closes an empty pipe, poll may report
      // POLLHUP alone, and the read that follows returns 0 and closes the stream.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == s.out.fd)
        s.read_available(s.out);
      else if (fds[i].fd == s.err.fd)
        s.read_available(s.err);
    }
  }
}

}  // namespace tarvin::utils::process
