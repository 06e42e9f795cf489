/*
 * Runs one child process from start to exit under a single deadline. The pipes are made first, the
 * child is started on their far ends, and a poll loop then feeds its input while collecting its
 * output and error text. When the pipes are finished, or time or a failure ends the loop, they are
 * closed and reap collects the exit status, killing the child if it overstays. The order matters:
 * closing the pipes first keeps the child from blocking on them while it is waited for.
 */
#include "osprint/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "fiscal_device/stream.hpp"

extern char** environ;

namespace marlune::osprint::spawn {

namespace {

std::string sys_text(int err) { return IoError::from_errno(err).text; }

// Owns one descriptor, with -1 for none, so each early return closes what was opened. Copying is
// forbidden because two owners would close the same number twice, and by then it might belong to
// another file. Calling reset again does nothing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The size test comes first so that the index stays in range, and the '=' test demands the
      // whole name. With LANG replaced, "LANG=de" is dropped but "LANGUAGE=de" stays.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// Writing into a pipe whose reader has gone would raise SIGPIPE and end the
// till: the signal is blocked on this thread for the write and a pending one
// is taken back before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // Looked up before the write, so that a SIGPIPE which was already waiting is not mistaken for
    // one of ours and swallowed.
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (hit_ && !was_pending_) {
      const timespec zero{0, 0};
      // The zero timeout makes this return at once when nothing is pending; only an interruption
      // repeats it. It must run before the mask is restored, or the signal would be delivered
      // then.
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void hit() { hit_ = true; }

 private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
  bool hit_ = false;
};

// Waits for the child without blocking past `deadline`; kills it then.
// Answers the wait status, or the failure.
std::expected<int, Failure> reap(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                 const std::string& program) {
  // The pause doubles from 200 microseconds through 400, 800 and so on to 12800, then stays at
  // 20000. Quick tools are noticed soon, and slow ones cost little processor time.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    // Asked before the clock is checked, so a child that has already exited yields its status even
    // past the deadline.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Failure{Failure::Step::wait, sys_text(errno)});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Waiting may block here because SIGKILL cannot be caught; without it the dead child would
      // remain as a zombie.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      (void)program;
      return std::unexpected(Failure{Failure::Step::timeout, {}});
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20'000));
  }
}

}  // namespace

std::expected<Outcome, Failure> run(const Request& req) {
  // Fixed once, so starting, piping and waiting share the same allowance.
  const auto deadline = std::chrono::steady_clock::now() + req.timeout;

  int p[2];
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (req.input) {
    // Close-on-exec keeps the parent's ends out of the child; the copies made by dup2 below do not
    // carry the flag and survive.
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(Failure{Failure::Step::start, sys_text(errno)});
    in_r.fd = p[0];
    in_w.fd = p[1];
  }
  if (req.capture_stdout) {
    if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(Failure{Failure::Step::start, sys_text(errno)});
    out_r.fd = p[0];
    out_w.fd = p[1];
  }
  if (::pipe2(p, O_CLOEXEC) != 0) return std::unexpected(Failure{Failure::Step::start, sys_text(errno)});
  err_r.fd = p[0];
  err_w.fd = p[1];

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (req.input) {
    posix_spawn_file_actions_adddup2(&fa, in_r.fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (req.capture_stdout) {
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);

  // The child starts with default signal actions and no blocked signals,
  // whatever this thread has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_s;
  argv_s.push_back(req.program);
  argv_s.insert(argv_s.end(), req.args.begin(), req.args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_s, which must not grow or change from here until the spawn.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = environment(req.env);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, req.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself and need not set errno.
  if (rc != 0) return std::unexpected(Failure{Failure::Step::start, sys_text(rc)});
  // The child holds its own copies now. If the parent kept the write ends open, reading would
  // never reach end of file; if it kept the read end, a write after the child's exit would not
  // fail with EPIPE.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  Outcome outcome;
  std::span<const std::uint8_t> pending = req.input ? *req.input : std::span<const std::uint8_t>{};
  // Empty input means end of file right away; a zero-byte write in the loop would be reported as a
  // failure.
  if (req.input && pending.empty()) in_w.reset();
  // A blocking write could stall while the child itself waits for its output to be read. Only the
  // parent's end changes; the child's standard input stays blocking.
  if (in_w.fd >= 0) ::fcntl(in_w.fd, F_SETFL, ::fcntl(in_w.fd, F_GETFL) | O_NONBLOCK);

  std::optional<Failure> write_failure;
  {
    SigpipeGuard guard;
    char buf[16384];
    while (in_w.fd >= 0 || out_r.fd >= 0 || err_r.fd >= 0) {
      pollfd fds[3];
      int n = 0;
      int idx_in = -1, idx_out = -1, idx_err = -1;
      if (in_w.fd >= 0) fds[idx_in = n++] = {in_w.fd, POLLOUT, 0};
      if (out_r.fd >= 0) fds[idx_out = n++] = {out_r.fd, POLLIN, 0};
      if (err_r.fd >= 0) fds[idx_err = n++] = {err_r.fd, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      // The remaining time was rounded down, so one millisecond is added to avoid waking early:
      // 1.5 ms left counts as 1 and waits 2.
      const int r =
          ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
      if (r < 0) {
        if (errno == EINTR) continue;
        write_failure = Failure{Failure::Step::wait, sys_text(errno)};
        break;
      }
      // Any event counts, including the error raised when the reader has gone, so that the write
      // itself reports the cause.
      if (idx_in >= 0 && fds[idx_in].revents) {
        const ssize_t w = ::write(in_w.fd, pending.data(), pending.size());
        if (w > 0) {
          // A pipe may take only part: of 10 bytes with 6 written, 4 wait for the next round.
          // Closing after the last one tells the child its input is complete.
          pending = pending.subspan(static_cast<std::size_t>(w));
          if (pending.empty()) in_w.reset();
        } else if (w == 0) {
          write_failure = Failure{Failure::Step::write, "failed to write whole buffer"};
        } else if (errno != EAGAIN && errno != EINTR) {
          if (errno == EPIPE) guard.hit();
          write_failure = Failure{Failure::Step::write, sys_text(errno)};
        }
        if (write_failure) {
          // The tool's own complaint is not read after a failed write.
          in_w.reset();
          out_r.reset();
          err_r.reset();
          break;
        }
      }
      // Reads at most one buffer per round, so a talkative child cannot hold up its own input. End
      // of file or a real error closes the pipe and keeps what was read so far.
      auto drain = [&](int idx, Fd& fd, std::string& into) {
        if (idx < 0 || !fds[idx].revents) return;
        const ssize_t got = ::read(fd.fd, buf, sizeof buf);
        if (got > 0) {
          into.append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          fd.reset();
        }
      };
      drain(idx_out, out_r, outcome.out);
      drain(idx_err, err_r, outcome.err);
    }
  }
  in_w.reset();
  out_r.reset();
  err_r.reset();

  // After a failure in the loop the child gets a fresh allowance to finish, yet that first failure
  // is what the caller sees.
  auto status = reap(pid, write_failure ? std::chrono::steady_clock::now() + req.timeout : deadline, req.program);
  if (write_failure) return std::unexpected(std::move(*write_failure));
  if (!status) return std::unexpected(std::move(status.error()));
  // A child ended by a signal has no exit code and counts as failed.
  outcome.exited_zero = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return outcome;
}

}  // namespace marlune::osprint::spawn
