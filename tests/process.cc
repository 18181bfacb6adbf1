#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

// Set from the command line by tests/process_main.cc.
static struct {
  std::string exe = TAMBRIL_DEFAULT_EXE;
  std::vector<std::string> launcher;
  bool windows = false;
  std::string helpers;
} tool;

void set_helper_folder(const std::string& folder) {
  tool.helpers = folder;
}

const std::string& helper_folder() {
  return tool.helpers;
}

void set_tool_under_test(const std::string& exe, const std::string& launcher, bool windows) {
  if (!exe.empty()) tool.exe = exe;
  tool.launcher.clear();
  std::istringstream words(launcher);
  for (std::string word; words >> word;) tool.launcher.push_back(word);
  tool.windows = windows;
}

std::vector<std::string> tool_command(const std::vector<std::string>& args) {
  std::vector<std::string> command = tool.launcher;
  command.push_back(tool.exe);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

bool testing_windows() {
  return tool.windows;
}

std::vector<std::string> as_nobody(const std::vector<std::string>& command) {
  std::vector<std::string> wrapped = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      "--"};
  wrapped.insert(wrapped.end(), command.begin(), command.end());
  return wrapped;
}

RunResult run_process(const std::vector<std::string>& command, const RunOptions& options) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 || pipe(in_pipe) != 0) abort();
  // The parent must see a failed write, not die, if the child stops reading.
  signal(SIGPIPE, SIG_IGN);
  // Built before the fork: the child of a threaded parent may not allocate.
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const char* stdout_path = options.stdout_path.empty() ? nullptr : options.stdout_path.c_str();
  const char* folder = options.folder.empty() ? nullptr : options.folder.c_str();

  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    if (options.feed_stdin) {
      dup2(in_pipe[0], 0);
    } else {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    }
    if (!stdout_path) {
      dup2(out_pipe[1], 1);
    } else {
      int out_fd = open(stdout_path, O_WRONLY);
      if (out_fd < 0) _exit(126);
      dup2(out_fd, 1);
      close(out_fd);
    }
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
      close(fd);
    // Nothing the test runner left open reaches the tool.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (options.close_stdin) close(0);
    if (options.close_stdout) close(1);
    if (options.close_stderr) close(2);
    if (folder && chdir(folder) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.open_file_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.open_file_limit);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Signals that dump core are part of the tests; no core file should
    // land among the files a test checks.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.memory_limit >= 0) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.memory_limit);
      setrlimit(RLIMIT_AS, &limit);
    }
    // As a shell leaves them: the tool must turn these into write errors
    // itself. Wine would die of SIGXFSZ, which the Windows program cannot
    // ignore; for it the signal stays ignored, so that its failed write
    // shows.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, tool.windows ? SIG_IGN : SIG_DFL);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);

  if (options.while_running) options.while_running(out_pipe[0], pid, options.context);

  RunResult result;
  size_t fed = 0;
  int in_fd = in_pipe[1];
  if (!options.feed_stdin || options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // Reads until both outputs close, or until the child has ended and its
  // outputs are drained: helpers it started (Wine's services) may hold them
  // open for much longer.
  int wait_status = 0;
  bool exited = false;
  int open_outputs = 2;
  while (open_outputs > 0 || in_fd >= 0) {
    struct pollfd fds[3] = {
        {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int ready = poll(fds, 3, exited ? 0 : 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      abort();
    }
    if (ready == 0) {
      if (exited) break;
      exited = waitpid(pid, &wait_status, WNOHANG) == pid;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, options.stdin_data.data() + fed, options.stdin_data.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n < 0 || fed == options.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {out_pipe[0], err_pipe[0], in_fd}) {
    if (fd >= 0) close(fd);
  }

  while (!exited && waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return result;
}
