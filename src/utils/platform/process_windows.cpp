/*
 * Starts child processes with CreateProcessW and handles their piped output and their end on the
 * waiting thread. spawn prepares three standard handles, passes on just those and starts the child
 * suspended, so that it can join a job before it runs. wait keeps overlapped reads going on the
 * open pipes and sleeps on their events, the process handle and a stop event. The process and job
 * handles live in a ChildShared that kill handles use under its mutex. A Child dropped without
 * release kills the child and waits until it is gone.
 */
#include "utils/process/process.hpp"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <windows.h>

#include "utils/platform/path_text.hpp"
#include "utils/platform/windows_command_line.hpp"
#include "utils/process/detail/child_output.hpp"

namespace tarvin::utils::process {

namespace detail {

// The exit code a killed child reports, as Windows' own tools end a process.
constexpr UINT kKilledExitCode = 1;

// What a KillHandle shares with its child. The process handle keeps the id from being reused
// until it is closed; `reaped` stops kills once the end was seen.
struct ChildShared {
  // Held across the check of `reaped` and the kill, and by whoever sets `reaped`.
  std::mutex mutex;
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // everything the child starts; none when the system refused one
  DWORD pid = 0;
  bool reaped = false;

  ChildShared() = default;
  ChildShared(const ChildShared&) = delete;
  ChildShared& operator=(const ChildShared&) = delete;
  // Runs when the last owner lets go. The job has no kill-on-close limit, so closing its handle
  // leaves a released child running.
  ~ChildShared() {
    if (process != nullptr) CloseHandle(process);
    if (job != nullptr) CloseHandle(job);
  }

  // The caller must hold `mutex`, which cannot be locked twice by one thread; that is why the
  // destructor of ChildState calls this and not kill_group. Without a usable job only the child
  // itself ends, and what it started runs on.
  void kill_locked() {
    if (reaped || process == nullptr) return;
    if (job == nullptr || !TerminateJobObject(job, kKilledExitCode)) {
      TerminateProcess(process, kKilledExitCode);
    }
  }

  void kill_group() {
    std::lock_guard lock(mutex);
    kill_locked();
  }
};

// The read end of a pipe, read with overlapped calls so that one thread waits on both streams,
// the child's end and a stop at once.
struct Stream {
  HANDLE pipe = INVALID_HANDLE_VALUE;  // invalid when not piped or once closed
  // A manual-reset event that the system sets when the stream's read completes.
  HANDLE event = nullptr;
  // The system writes here and into `buffer` while a read is pending, so neither may move or be
  // freed before that read is over.
  OVERLAPPED overlapped{};
  // True from a started read until its result has been fetched.
  bool pending = false;
  std::unique_ptr<char[]> buffer;
  OutputSink sink;

  bool open() const noexcept { return pipe != INVALID_HANDLE_VALUE; }
};

struct ChildState {
  std::shared_ptr<ChildShared> shared = std::make_shared<ChildShared>();
  Stream out;
  Stream err;
  std::optional<ExitStatus> status;
  std::optional<Deadline> exited_at;
  // Set by Child::release; the destructor then leaves the process running.
  bool released = false;

  ChildState() = default;
  ChildState(const ChildState&) = delete;
  ChildState& operator=(const ChildState&) = delete;
  ~ChildState();

  int pid() const noexcept { return static_cast<int>(shared->pid); }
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

using detail::child_environment;
using detail::ChildState;
using detail::invalid_command_text;
using detail::spawn_error;
using detail::Stream;
using detail::wait_error;

// Limits one call to 16 reads, at most 1 MiB from a stream, so that a child writing without pause
// cannot keep the waiter from the other stream, the deadline and a stop.
constexpr int kReadsPerRound = 16;
constexpr DWORD kReadChunk = 64 * 1024;

// Has to come right after the failed call, since a later system call may overwrite the code. In a
// return statement it is evaluated before the local owners close their handles.
IoError last_error() { return IoError::from_os(static_cast<int>(GetLastError())); }

// wchar_t has 16 bits here, so the units are copied one to one and surrogate pairs stay intact.
std::wstring wide(std::string_view text) {
  std::u16string units = platform::utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

// An unpaired surrogate becomes U+FFFD, so text passed through narrow and then wide may differ
// from the original.
std::string narrow(std::wstring_view text) {
  return platform::utf16_to_utf8_lossy(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Owns one handle, so that the early returns in make_pipe, route_output and spawn close what they
// had opened.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // Without this check a self-move would close the handle it should keep.
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  // Both values mean failure: CreateFileW and CreateNamedPipeW return INVALID_HANDLE_VALUE,
  // CreateEventW returns null.
  bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  void reset() noexcept {
    if (valid()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A handle reaches the child only if it was created inheritable; being in the HandleList is not
// enough by itself.
SECURITY_ATTRIBUTES inheritable() {
  return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

// A read from NUL ends at once and what is written to it is dropped, so it serves as the child's
// input and as the target of discarded output.
std::expected<UniqueHandle, IoError> open_null(DWORD access) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  UniqueHandle handle(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                  OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) return std::unexpected(last_error());
  return handle;
}

// A pipe whose read end (ours) is overlapped and whose write end the child inherits. Anonymous
// pipes cannot be overlapped, so this is a named one of a unique name.
std::expected<UniqueHandle, IoError> make_pipe(Stream& stream) {
  // The process id separates processes and the counter separates pipes within one: process 4321
  // names its first two with the endings 4321-0 and 4321-1. It is atomic because spawns may run on
  // several threads.
  static std::atomic<unsigned long> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\tarvin-child-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(counter.fetch_add(1));
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes the call fail when the name is already taken, where it
  // would otherwise join that pipe. The null attributes at the end keep the read end out of the
  // child.
  UniqueHandle read_end(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kReadChunk, 0, nullptr));
  if (!read_end.valid()) return std::unexpected(last_error());
  SECURITY_ATTRIBUTES attributes = inheritable();
  // Opening the name connects the pipe, so no ConnectNamedPipe is needed. This end is not
  // overlapped, because programs expect to write to their standard output with plain calls.
  UniqueHandle write_end(
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, 0, nullptr));
  if (!write_end.valid()) return std::unexpected(last_error());
  // Manual reset, so a wait does not use up the signal; read_available clears it before the next
  // read.
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return std::unexpected(last_error());
  // The stream is filled only after the calls that can fail, so an error leaves it closed. The
  // allocation may throw and therefore comes before the releases.
  stream.buffer = std::make_unique<char[]>(kReadChunk);
  stream.event = event.release();
  stream.pipe = read_end.release();
  return write_end;
}

// The handle the child gets for one of its output streams. A pipe's read end goes to `stream`;
// what the child takes over is kept in `handed` until the spawn is done.
std::expected<HANDLE, ProcessError> route_output(const Command& command, const Output& output,
                                                 HANDLE child_stdout, Stream& stream,
                                                 std::vector<UniqueHandle>& handed) {
  // The raw value stays usable when the vector grows, since only its owner moves; it is good until
  // `handed` is cleared.
  auto keep = [&](UniqueHandle handle) {
    handed.push_back(std::move(handle));
    return handed.back().get();
  };
  auto pipe = [&]() -> std::expected<HANDLE, ProcessError> {
    auto write_end = make_pipe(stream);
    if (!write_end) return std::unexpected(spawn_error(command.program, write_end.error()));
    return keep(std::move(*write_end));
  };
  return std::visit(
      [&](const auto& route) -> std::expected<HANDLE, ProcessError> {
        using Route = std::decay_t<decltype(route)>;
        if constexpr (std::is_same_v<Route, output::SameAsStdout>) {
          // spawn passes null here while it routes standard output itself.
          if (child_stdout == nullptr) {
            return std::unexpected(spawn_error(
                command.program, IoError::custom(IoError::Kind::InvalidInput,
                                                 "standard output cannot follow itself")));
          }
          // Both outputs then use one handle, which the route of standard output already owns, and
          // the Stream for stderr stays closed.
          return child_stdout;
        } else if constexpr (std::is_same_v<Route, output::Discard>) {
          auto null = open_null(GENERIC_WRITE);
          if (!null) return std::unexpected(spawn_error(command.program, null.error()));
          return keep(std::move(*null));
        } else if constexpr (std::is_same_v<Route, output::Capture>) {
          stream.sink.capture(route.limit);
          return pipe();
        } else if constexpr (std::is_same_v<Route, output::Lines>) {
          stream.sink.split_lines(route.on_line);
          return pipe();
        } else if constexpr (std::is_same_v<Route, output::Chunks>) {
          stream.sink.hand_on(route.on_data);
          return pipe();
        } else {
          SECURITY_ATTRIBUTES attributes = inheritable();
          // FILE_APPEND_DATA without general write access puts each write at the end of the file,
          // and OPEN_ALWAYS keeps what is there. CREATE_ALWAYS empties an existing file at this
          // point, even if the child cannot be started later.
          UniqueHandle file(CreateFileW(
              route.path.c_str(), route.append ? FILE_APPEND_DATA : GENERIC_WRITE,
              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
              route.append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
          if (!file.valid()) {
            return std::unexpected(
                ProcessError(process_error::OutputFile{route.path, last_error()}));
          }
          return keep(std::move(file));
        }
      },
      output);
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block is a run of NUL-terminated strings closed by an empty one. From `A=1` the step is 3
  // + 1 = 4 units, which lands on the next entry or on the closing NUL.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    entries.push_back(narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

// The environment block of CreateProcessW: each entry and a NUL, then one more NUL.
std::wstring environment_block(const std::vector<std::string>& entries) {
  std::wstring block;
  for (const std::string& entry : entries) {
    block += wide(entry);
    block.push_back(L'\0');
  }
  // The block must end in two NULs. With entries the last one brings the first of them: `A=1`
  // gives A=1, NUL, NUL. Without entries it is added here.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Only the handles listed reach the child, whatever else this process opened inheritable.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    // std::unique drops only equal neighbours, hence the sort. When stderr follows stdout, handles
    // 8, 12, 12 become 8, 12.
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    // This call is meant to fail: given no list, it only reports the bytes needed in `size`.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) != 0;
    if (ok_) {
      // Kept apart from `ok_`, because the list must be deleted even when the update below fails.
      initialized_ = true;
      // The list keeps a pointer to these handles and no copy, so `handles_` must live unchanged
      // until the process has been created.
      ok_ = UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
    }
  }
  ~HandleList() {
    if (initialized_) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  bool ok() const noexcept { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
  bool initialized_ = false;
};

// Rounds up, so 2.3 ms gives 3 and the wait does not spin through the last fraction. The cap of
// 86,400,000 ms keeps a long wait from reaching INFINITE, the largest DWORD; waking early only
// starts another round.
DWORD wait_timeout_ms(std::optional<Deadline> wake_at) {
  if (!wake_at) return INFINITE;
  auto left = *wake_at - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<DWORD>(std::min<decltype(ms)>(ms, 24 * 3600 * 1000));
}

}  // namespace

namespace detail {

ChildState::~ChildState() {
  // The streams go first, because a pending read still writes into buffers that are freed after
  // this body.
  close_stream(out, false);
  close_stream(err, false);
  if (!released) {
    std::lock_guard lock(shared->mutex);
    // The process handle is null when spawn failed before a child existed.
    if (!shared->reaped && shared->process != nullptr) {
      shared->kill_locked();
      // Termination is only started by the kill, so this waits until the process is really gone. A
      // kill handle used meanwhile blocks on the mutex and then finds `reaped` set.
      WaitForSingleObject(shared->process, INFINITE);
      shared->reaped = true;
    }
  }
}

// Success with `status` still empty means that the child is running.
std::expected<void, IoError> ChildState::try_reap() {
  std::lock_guard lock(shared->mutex);
  if (shared->reaped) return {};
  // A timeout of 0 makes this a look and not a wait.
  const DWORD waited = WaitForSingleObject(shared->process, 0);
  if (waited == WAIT_TIMEOUT) return {};
  if (waited != WAIT_OBJECT_0) return std::unexpected(last_error());
  // Asked for only after the wait has seen the end: for a running process the call reports 259,
  // which is also a possible exit code.
  DWORD code = 0;
  if (!GetExitCodeProcess(shared->process, &code)) return std::unexpected(last_error());
  // From here kills do nothing, though the handles stay open until the last owner goes. An access
  // violation, 0xC0000005, is stored below as -1073741819.
  shared->reaped = true;
  // A crash code has its top bit set and reads as a negative number.
  status = ExitStatus{.code = static_cast<int>(code)};
  return {};
}

void ChildState::close_stream(Stream& stream, bool flush) {
  if (!stream.open()) return;
  if (stream.pending) {
    // The read must be over before its buffer goes.
    CancelIoEx(stream.pipe, &stream.overlapped);
    DWORD ignored = 0;
    // CancelIoEx only requests the end, so TRUE makes this block until the read has finished.
    // Bytes that arrived in the meantime are dropped.
    GetOverlappedResult(stream.pipe, &stream.overlapped, &ignored, TRUE);
    stream.pending = false;
  }
  CloseHandle(stream.pipe);
  stream.pipe = INVALID_HANDLE_VALUE;
  CloseHandle(stream.event);
  stream.event = nullptr;
  // Comes last, when the stream already counts as closed, so nothing that happens in the sink can
  // close the handles twice.
  stream.sink.end(flush);
}

// Takes what has arrived and leaves a read pending, so that the stream's event tells of more.
void ChildState::read_available(Stream& stream) {
  // When the allowed reads run out, none is pending, but the event is still set from the last one.
  // The next wait therefore returns at once and reading goes on.
  for (int round = 0; round < kReadsPerRound && stream.open(); ++round) {
    DWORD got = 0;
    if (!stream.pending) {
      ResetEvent(stream.event);
      stream.overlapped = OVERLAPPED{};
      stream.overlapped.hEvent = stream.event;
      // A read that completes at once and one that is still under way both continue below, where
      // GetOverlappedResult gives the byte count; that is why no count is taken here.
      if (!ReadFile(stream.pipe, stream.buffer.get(), kReadChunk, nullptr, &stream.overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
          close_stream(stream, true);  // the child's end closed, or a read that cannot go on
          return;
        }
      }
      stream.pending = true;
    }
    // FALSE means no waiting: an unfinished read stays pending, and its event wakes wait later.
    if (!GetOverlappedResult(stream.pipe, &stream.overlapped, &got, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return;
      // The read is over, so close_stream must not try to cancel it. The usual cause is that the
      // last write end was closed.
      stream.pending = false;
      close_stream(stream, true);
      return;
    }
    stream.pending = false;
    stream.sink.deliver(std::string_view(stream.buffer.get(), got));
  }
}

}  // namespace detail

// An empty handle does nothing; the lock in kill_group allows a call from another thread.
void KillHandle::kill() const {
  if (shared_) shared_->kill_group();
}

// Defined here because unique_ptr needs the complete ChildState to destroy it.
Child::Child(std::unique_ptr<detail::ChildState> state) : state_(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
// The state assigned over is destroyed, which ends a child it still held.
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

// The flag comes before the reset because the destructor reads it. The pipes are closed even so,
// and the child's later writes to them fail.
void Child::release() && {
  if (state_) state_->released = true;
  state_.reset();
}

std::expected<Child, ProcessError> Child::spawn(Command command) {
  // Comes before the routes, so a refused command does not empty an output file.
  if (auto invalid = invalid_command_text(command)) {
    return std::unexpected(spawn_error(command.program, std::move(*invalid)));
  }
  auto state = std::make_unique<detail::ChildState>();
  std::vector<UniqueHandle> handed;
  auto input = open_null(GENERIC_READ);
  if (!input) return std::unexpected(spawn_error(command.program, input.error()));
  const HANDLE child_stdin = input->get();
  // Standard output goes first, since stderr may follow it and needs its handle.
  auto child_stdout = route_output(command, command.stdout_to, nullptr, state->out, handed);
  if (!child_stdout) return std::unexpected(std::move(child_stdout.error()));
  auto child_stderr = route_output(command, command.stderr_to, *child_stdout, state->err, handed);
  if (!child_stderr) return std::unexpected(std::move(child_stderr.error()));

  // Has to outlive CreateProcessW, because `startup` points into it.
  HandleList inherited({child_stdin, *child_stdout, *child_stderr});
  if (!inherited.ok()) return std::unexpected(spawn_error(command.program, last_error()));
  STARTUPINFOEXW startup{};
  // The size of the extended structure, to match EXTENDED_STARTUPINFO_PRESENT below.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_stdin;
  startup.StartupInfo.hStdOutput = *child_stdout;
  startup.StartupInfo.hStdError = *child_stderr;
  startup.lpAttributeList = inherited.get();

  // Kept in a writable string because CreateProcessW may change the command line in place.
  std::wstring command_line =
      wide(platform::windows_command_line(narrow(command.program.native()), command.args));
  std::wstring environment =
      environment_block(child_environment(inherited_environment(), command.env, true));
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  // The program is named apart from the command line, so it is neither parsed out of that text nor
  // searched for in PATH. Inheritance must be TRUE for the handle list to take effect.
  if (!CreateProcessW(command.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      environment.data(),
                      command.working_dir ? command.working_dir->c_str() : nullptr,
                      &startup.StartupInfo, &info)) {
    return std::unexpected(spawn_error(command.program, last_error()));
  }
  // A write end left open here would keep the pipe from ever reporting its end.
  handed.clear();  // the child holds its ends now
  input->reset();
  detail::ChildShared& shared = *state->shared;
  // From here on the destructor of the state can end the child.
  shared.process = info.hProcess;
  shared.pid = info.dwProcessId;
  // A job of its own, so that a kill also ends what it starts; without one only the child ends.
  shared.job = CreateJobObjectW(nullptr, nullptr);
  // The job would be empty after this failure, and ending an empty job succeeds without stopping
  // anything. Setting it to null makes kill_locked end the process itself.
  if (shared.job != nullptr && !AssignProcessToJobObject(shared.job, info.hProcess)) {
    CloseHandle(shared.job);
    shared.job = nullptr;
  }
  // Only now may the child run; a process it started earlier would be outside the job.
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return Child(std::move(state));
}

// Needs a Child that still holds its state; a moved-from one has none.
std::expected<ExitStatus, ProcessError> Child::wait(std::stop_token stop,
                                                    std::optional<Deadline> deadline) {
  ChildState& s = *state_;
  if (detail::ended_and_drained(s)) return *s.status;

  // Manual reset and never cleared, so a stop that comes just before the wait still ends it.
  UniqueHandle wake(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake.valid()) return std::unexpected(wait_error(last_error()));
  // Destroyed before `wake`, and its destructor waits for a callback running on another thread, so
  // SetEvent does not meet a closed handle.
  std::stop_callback on_stop(stop, [event = wake.get()] { SetEvent(event); });

  while (true) {
    if (stop.stop_requested()) return std::unexpected(ProcessError(ProcessError::Stopped{}));
    // Reading comes before sleeping: after spawn no read has been started, so the events would
    // stay unset. Each open stream then has a pending read or a set event.
    s.read_available(s.out);
    s.read_available(s.err);
    std::optional<Deadline> wake_at;
    if (auto over = detail::wait_round(s, stop, deadline, wake_at)) return std::move(*over);

    // Room for two stream events, the process and the stop event. The process is left out once its
    // end is known, because its handle stays signalled and would end each wait at once.
    HANDLE handles[4];
    DWORD count = 0;
    if (s.out.open()) handles[count++] = s.out.event;
    if (s.err.open()) handles[count++] = s.err.event;
    if (!s.status) handles[count++] = s.shared->process;
    handles[count++] = wake.get();
    // Which handle woke the wait does not matter, since the next round tries both streams and
    // makes its checks anyway.
    if (WaitForMultipleObjects(count, handles, FALSE, wait_timeout_ms(wake_at)) == WAIT_FAILED) {
      return std::unexpected(wait_error(last_error()));
    }
  }
}

}  // namespace tarvin::utils::process
