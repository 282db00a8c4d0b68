#include "platform/BoundedRun.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "platform/ExecutablePath.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <new>
#endif

namespace platform {

namespace {

std::vector<const BoundedWork*>& registeredWorks() {
  static std::vector<const BoundedWork*> works;  // made on first use: works register before main
  return works;
}

}  // namespace

BoundedWork::BoundedWork(std::string_view name, Function function) : name_(name), function_(function) {
  if (find(name) != nullptr) {
    // Two works of one name would make the copy on Windows run the wrong one.
    std::fprintf(stderr, "bounded work \"%.*s\" is defined twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  registeredWorks().push_back(this);
}

const BoundedWork* BoundedWork::find(std::string_view name) {
  for (const BoundedWork* work : registeredWorks()) {
    if (work->name() == name) return work;
  }
  return nullptr;
}

#ifdef _WIN32

namespace {

// Owns one kernel handle; the failure values of both kinds of creating call hold none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// What the copy may commit for itself beside the work's allowance: the writable data of the
// executable and of the DLLs it loads at start (the player's Qt among them), the C runtime's heap, and
// twice the input (read from the pipe into a string that grows by doubling, added below). An
// estimate with room to spare, not a figure measured on Windows; a test runs a copy on it alone.
constexpr std::size_t kStartCommit = std::size_t{64} << 20;

// Big enough that the copy's writes seldom wait for this side, which reads every few milliseconds.
constexpr DWORD kPipeBuffer = 1 << 20;

// A pipe between this process and the copy. Ours is overlapped, so that one thread can wait for the
// copy, the clock and the caller at once; the copy's end is an ordinary handle, as a standard handle
// must be, and inheritable, as PROC_THREAD_ATTRIBUTE_HANDLE_LIST requires. A named pipe, because an
// anonymous one cannot be overlapped; one instance, connected here before anyone else can.
struct Pipe {
  Handle ours;
  Handle theirs;
};

bool makePipe(bool toCopy, Pipe& pipe) {
  static std::atomic<unsigned> serial{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const std::wstring name = L"\\\\.\\pipe\\lumofm-bounded-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial++) + L"-" + std::to_wstring(now.QuadPart);
  const DWORD access = (toCopy ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                       FILE_FLAG_FIRST_PIPE_INSTANCE;
  pipe.ours = Handle(::CreateNamedPipeW(
      name.c_str(), access, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kPipeBuffer, kPipeBuffer, 0, nullptr));
  if (!pipe.ours) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.theirs = Handle(::CreateFileW(name.c_str(), toCopy ? GENERIC_READ : GENERIC_WRITE, 0, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(pipe.theirs);
}

// One overlapped read or write at a time on our end of a pipe.
class Transfer {
 public:
  explicit Transfer(HANDLE file) : file_(file), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = event_.get();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // The system writes into the overlapped structure and the buffer until the transfer ends.
  ~Transfer() { cancel(); }

  bool usable() const { return static_cast<bool>(event_); }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }

  // False when the pipe is closed or broken.
  bool startRead(char* buffer, DWORD size) {
    return started(::ReadFile(file_, buffer, size, nullptr, &overlapped_));
  }
  bool startWrite(const char* data, DWORD size) {
    return started(::WriteFile(file_, data, size, nullptr, &overlapped_));
  }

  // Whether the pending transfer has ended, without waiting; `bytes` then holds what it moved, and
  // `ok` whether it ended well (a broken pipe is the other side's end).
  bool ended(DWORD& bytes, bool& ok) { return collect(bytes, ok, false); }

  // Ends the pending transfer now; what it had moved before counts.
  void cancel(DWORD* bytes = nullptr) {
    if (!pending_) return;
    ::CancelIoEx(file_, &overlapped_);
    DWORD moved = 0;
    bool ok = false;
    collect(moved, ok, true);
    if (bytes != nullptr) *bytes = ok ? moved : 0;
  }

 private:
  bool started(BOOL done) {
    // Done at once or later, the event is set and the result is collected the same way.
    if (!done && ::GetLastError() != ERROR_IO_PENDING) return false;
    pending_ = true;
    return true;
  }

  bool collect(DWORD& bytes, bool& ok, bool wait) {
    bytes = 0;
    ok = ::GetOverlappedResult(file_, &overlapped_, &bytes, wait ? TRUE : FALSE) != 0;
    if (!ok && ::GetLastError() == ERROR_IO_INCOMPLETE) return false;
    pending_ = false;
    ::ResetEvent(event_.get());
    return true;
  }

  HANDLE file_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
};

// The job's own word that one of its limits was reached: processes it ended over the processor limit,
// or a message that the processor or committed-memory limit was hit.
bool jobLimitReached(HANDLE job, HANDLE port) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                  nullptr) &&
      accounting.TotalTerminatedProcesses > 0)
    return true;
  if (port == nullptr) return false;
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED detail = nullptr;
  bool reached = false;
  while (::GetQueuedCompletionStatus(port, &message, &key, &detail, 0)) {
    if (message == JOB_OBJECT_MSG_END_OF_PROCESS_TIME || message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT)
      reached = true;
  }
  return reached;
}

std::size_t saturatingSum(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

// A job that holds the copy to `bounds`, ends it when the job's last handle closes (this process
// ending included) and lets no fault of it wait in an error report.
Handle makeJob(std::string_view input, const RunBounds& bounds, Handle& port) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_TIME | JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  // In 100 ns ticks; the job counts time in user mode only.
  limits.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
      static_cast<LONGLONG>(bounds.cpu.count()) * 10'000'000;
  limits.ProcessMemoryLimit = saturatingSum(
      saturatingSum(kStartCommit, saturatingSum(input.size(), input.size())), bounds.extraMemory);
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    job.reset();
    return job;
  }
  // The limit messages come through a completion port. Without one the job's accounting still tells
  // of the processor limit.
  port = Handle(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
  if (port) {
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{job.get(), port.get()};
    if (!::SetInformationJobObject(job.get(), JobObjectAssociateCompletionPortInformation, &association,
                                   sizeof association))
      port.reset();
  }
  return job;
}

// Starts the copy suspended, with the two pipes as its standard input and output and no other handle.
Handle startCopy(const BoundedWork& work, HANDLE input, HANDLE output, Handle& thread) {
  std::wstring program = executablePath().wstring();
  std::wstring commandLine = L"\"" + program + L"\" ";
  for (const char c : kBoundedWorkArgument) commandLine += static_cast<wchar_t>(c);
  commandLine += L' ';
  for (const char c : work.name()) commandLine += static_cast<wchar_t>(static_cast<unsigned char>(c));

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return Handle();
  HANDLE inherited[] = {input, output};
  PROCESS_INFORMATION process{};
  if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  sizeof inherited, nullptr, nullptr)) {
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = input;
    start.StartupInfo.hStdOutput = output;
    start.StartupInfo.hStdError = nullptr;  // nothing of the player's console or log
    start.lpAttributeList = attributes;
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                          nullptr, &start.StartupInfo, &process))
      process = {};
  }
  ::DeleteProcThreadAttributeList(attributes);
  thread = Handle(process.hThread);
  return Handle(process.hProcess);
}

// Exit code of a copy this side ended (wall limit, caller gone); the outcome does not come from it.
constexpr UINT kEndedHere = 0xB0B0;

}  // namespace

BoundedResult runBounded(const BoundedWork& work, std::string_view input, const RunBounds& bounds,
                         const std::function<void()>& whileWaiting, const std::function<bool()>& givenUp) {
  BoundedResult result;
  Handle port;
  const Handle job = makeJob(input, bounds, port);
  Pipe in, out;
  if (!job || !makePipe(true, in) || !makePipe(false, out)) return result;
  Handle thread;
  const Handle process = startCopy(work, in.theirs.get(), out.theirs.get(), thread);
  // Only the copy holds its ends now: a broken pipe tells that it has gone.
  in.theirs.reset();
  out.theirs.reset();
  if (!process) return result;
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    ::TerminateProcess(process.get(), kEndedHere);
    return result;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) return result;  // the job's close ends it

  // Declared after the handles they use, so they end (and cancel what is pending) first.
  std::vector<char> buffer(std::size_t{1} << 16);
  Transfer reading(out.ours.get());
  Transfer writing(in.ours.get());
  if (!reading.usable() || !writing.usable()) return result;

  std::size_t written = 0;
  bool inputOpen = true;
  const auto writeMore = [&] {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, kPipeBuffer));
    if (chunk == 0 || !writing.startWrite(input.data() + written, chunk)) {
      in.ours.reset();  // end of the input, or the copy has stopped reading
      inputOpen = false;
    }
  };
  bool outputOpen = true;
  const auto readMore = [&] {
    if (!reading.startRead(buffer.data(), static_cast<DWORD>(buffer.size()))) outputOpen = false;
  };

  const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
  bool exited = false;
  bool stopped = false;
  bool lost = false;  // the output could not be kept, or the caller left: no result either way
  try {
    if (whileWaiting) whileWaiting();  // the caller's events get a turn however quick the work is
    writeMore();
    readMore();
    for (;;) {
      if (givenUp && givenUp()) {
        lost = true;
        break;
      }
      DWORD moved = 0;
      bool ok = false;
      if (inputOpen && writing.ended(moved, ok)) {
        written += ok ? moved : 0;
        if (ok) {
          writeMore();
        } else {
          in.ours.reset();
          inputOpen = false;
        }
      }
      // A few reads a turn, so that a copy that writes without pause still leaves the caller its turns
      // and the clock its say.
      for (int reads = 0; outputOpen && reads < 16; ++reads) {
        if (!reading.ended(moved, ok)) {
          // The copy has ended and what it wrote lies in the pipe: a read still waiting will get
          // nothing more, even where another process holds the pipe's end.
          if (!exited) break;
          reading.cancel(&moved);
          ok = moved > 0;
        }
        if (!ok) {
          outputOpen = false;  // the copy is done writing
          break;
        }
        result.output.append(buffer.data(), moved);
        readMore();
      }
      if (!outputOpen && exited) break;
      if (std::chrono::steady_clock::now() > deadline) {
        stopped = true;
        break;
      }
      HANDLE waitFor[3] = {process.get()};
      DWORD count = 1;
      if (outputOpen) waitFor[count++] = reading.event();
      if (inputOpen) waitFor[count++] = writing.event();
      ::WaitForMultipleObjects(count, waitFor, FALSE, 10);
      exited = ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
      if (whileWaiting) whileWaiting();
    }
  } catch (const std::bad_alloc&) {
    lost = true;
  } catch (...) {
    // Whatever the caller's hook threw is its own; the copy is not left running behind it.
    ::TerminateJobObject(job.get(), kEndedHere);
    throw;
  }
  if (!exited) {
    ::TerminateJobObject(job.get(), kEndedHere);
    ::WaitForSingleObject(process.get(), 5000);
  }
  reading.cancel();
  writing.cancel();
  DWORD exitCode = STILL_ACTIVE;
  ::GetExitCodeProcess(process.get(), &exitCode);
  if (lost) {
    result.output.clear();
    result.output.shrink_to_fit();
    result.outcome = BoundedResult::Outcome::kFailed;
  } else if (stopped || (exitCode != 0 && jobLimitReached(job.get(), port.get()))) {
    result.outcome = BoundedResult::Outcome::kStopped;
    result.output.clear();
  } else if (exited && exitCode == 0) {
    result.outcome = BoundedResult::Outcome::kDone;
  } else {
    result.output.clear();
  }
  return result;
}

namespace {

// No error box and no debugger for a copy that faults or aborts: it just ends, with the fault's code.
LONG WINAPI endOnFault(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

void runBoundedWorkIfAsked(int argc, char** argv) {
  if (argc < 2 || argv[1] != kBoundedWorkArgument) return;
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(endOnFault);
  _set_error_mode(_OUT_TO_STDERR);  // the runtime's own messages (abort) to the absent error output
  const BoundedWork* work = argc == 3 ? BoundedWork::find(argv[2]) : nullptr;
  if (work == nullptr) std::_Exit(4);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::string output;
  try {
    std::string input;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) input.append(buffer, got);
    output = work->function()(input);
  } catch (...) {
    std::_Exit(3);  // out of memory within the limit, most likely
  }
  std::size_t written = 0;
  while (written < output.size()) {
    DWORD put = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(output.size() - written, kPipeBuffer));
    if (!::WriteFile(out, output.data() + written, chunk, &put, nullptr) || put == 0) std::_Exit(2);
    written += put;
  }
  std::_Exit(0);
}

#else

namespace {

// The address space this process has now; the child's limit is counted from it.
std::size_t currentAddressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The child's end of the pipe, at a number fixed before every other descriptor is closed.
constexpr int kChildPipe = 3;

// Keeps standard input, output and error (a sanitizer's report still reaches the terminal) and the
// pipe; drops every other descriptor the child inherited: sockets, files and the event loop's
// descriptors of the player are none of its business, and a connection it held would outlive the
// player's own close of it.
void keepOnlyThePipe(int fd) {
  if (fd != kChildPipe) {
    if (::dup2(fd, kChildPipe) < 0) ::_exit(4);
    ::close(fd);
  }
  if (::close_range(kChildPipe + 1, ~0U, 0) == 0) return;
  // A kernel older than close_range (5.9).
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int other = kChildPipe + 1; other < (limit > 0 ? limit : 65536); ++other) ::close(other);
}

[[noreturn]] void runChild(int fd, const BoundedWork& work, std::string_view input, const RunBounds& bounds,
                           std::size_t addressSpace, pid_t parent) {
  // The parent-death signal is sent when the thread that forked ends; the callers fork from the UI
  // thread, which lives as long as the process. A parent gone before the request took effect is
  // seen by the check after it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(5);
  keepOnlyThePipe(fd);
  // The limits below end the child by a signal whose default leaves a core file in the working
  // folder: a page that made the parser swell must not leave hundreds of megabytes behind.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  const auto cpu = static_cast<rlim_t>(bounds.cpu.count());
  const rlimit cpuLimit{cpu, cpu + 1};
  ::setrlimit(RLIMIT_CPU, &cpuLimit);
  if (addressSpace != 0) {
    const rlimit memory{addressSpace + bounds.extraMemory, addressSpace + bounds.extraMemory};
    ::setrlimit(RLIMIT_AS, &memory);
  }
  try {
    const std::string out = work.function()(input);
    std::size_t written = 0;
    while (written < out.size()) {
      const ssize_t n = ::write(kChildPipe, out.data() + written, out.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(2);
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
    ::_exit(3);  // out of memory within the limit, most likely
  }
  ::_exit(0);
}

// Collects the ended child; false when its end cannot be known.
bool reap(pid_t pid, int& status) {
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited >= 0;
}

}  // namespace

BoundedResult runBounded(const BoundedWork& work, std::string_view input, const RunBounds& bounds,
                         const std::function<void()>& whileWaiting, const std::function<bool()>& givenUp) {
  BoundedResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  std::size_t addressSpace = 0;
  try {
    addressSpace = currentAddressSpace();
  } catch (const std::bad_alloc&) {
    // The child then runs without a memory limit of its own; the processor limit still holds.
  }
  const pid_t parent = ::getpid();
  // Nothing is allocated or copied between here and the child's start: under strict overcommit the
  // fork itself is what fails (EAGAIN, ENOMEM), and that is an ordinary failed result.
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], work, input, bounds, addressSpace, parent);
  }
  ::close(fds[1]);

  const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
  bool stopped = false;
  bool lost = false;  // the output could not be kept, or the caller left: no result either way
  const auto giveUp = [&] {
    ::kill(pid, SIGKILL);
    lost = true;
  };
  try {
    if (whileWaiting) whileWaiting();  // the caller's events get a turn however quick the work is
    for (;;) {
      if (givenUp && givenUp()) {
        giveUp();
        break;
      }
      pollfd p{fds[0], POLLIN, 0};
      const int ready = ::poll(&p, 1, 10);
      if (ready > 0) {
        char buffer[65536];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
          result.output.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) break;  // the child is done writing
        if (errno != EINTR && errno != EAGAIN) break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        stopped = true;
        break;
      }
      if (whileWaiting) whileWaiting();
    }
  } catch (const std::bad_alloc&) {
    giveUp();
  } catch (...) {
    // Whatever the caller's hook threw is its own; the child is not left running behind it.
    ::kill(pid, SIGKILL);
    ::close(fds[0]);
    int ignored = 0;
    reap(pid, ignored);
    throw;
  }
  ::close(fds[0]);
  int status = 0;
  const bool known = reap(pid, status);
  if (lost) {
    result.output.clear();
    result.output.shrink_to_fit();
    result.outcome = BoundedResult::Outcome::kFailed;
  } else if (stopped ||
             (known && WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))) {
    result.outcome = BoundedResult::Outcome::kStopped;
    result.output.clear();
  } else if (known && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.outcome = BoundedResult::Outcome::kDone;
  } else {
    result.output.clear();  // failed, or its end is unknown
  }
  return result;
}

void runBoundedWorkIfAsked(int, char**) {}

#endif

}  // namespace platform
