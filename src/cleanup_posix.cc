/*
 * Removes a temporary file when a signal or fault cuts the run short, and blocks signals around
 * work that must finish. Ordinary code fills one static state beforehand, which the handlers only
 * read. The message must be prepared before cleanup_fail_from_handler can print it.
 */
#include "cleanup_posix.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "posix_io.h"

// Everything the handlers read, in one place.
struct CleanupState {
  char temp_path[4096];
  char message[4096 + 64];
  size_t message_size;
  sigset_t held_before;
};
static CleanupState state;

static void on_signal(int sig) {
  if (state.temp_path[0]) unlink(state.temp_path);
  signal(sig, SIG_DFL);
  // Delivered as soon as this handler returns and the signal is unblocked.
  raise(sig);
}

void cleanup_install_signal_handlers() {
  static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};
  for (int sig : kSignals) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(sig, &action, nullptr);
  }
}

void cleanup_remove_on_fault(const std::string& temp_path) {
  if (temp_path.size() < sizeof state.temp_path) {
    memcpy(state.temp_path, temp_path.c_str(), temp_path.size() + 1);
  }
}

void cleanup_remove_nothing() {
  // One byte is enough: the handlers take an empty path as nothing to remove.
  state.temp_path[0] = '\0';
}

void cleanup_hold_signals() {
  sigset_t all;
  sigfillset(&all);
  // A fault in the mapped table must still end the run.
  sigdelset(&all, SIGBUS);
  sigdelset(&all, SIGSEGV);
  // There is one saved mask, so holds do not nest: a second would save the blocked mask for
  // release to restore.
  sigprocmask(SIG_BLOCK, &all, &state.held_before);
}

void cleanup_release_signals() {
  sigprocmask(SIG_SETMASK, &state.held_before, nullptr);
}

bool cleanup_prepare_message(const char* format_with_path, const char* path) {
  int n = snprintf(state.message, sizeof state.message, format_with_path, path);
  // The count leaves out the terminator, so 4159 bytes is the longest message that fits.
  if (n < 0 || static_cast<size_t>(n) >= sizeof state.message) return false;
  state.message_size = static_cast<size_t>(n);
  return true;
}

void cleanup_fail_from_handler() {
  if (state.temp_path[0]) unlink(state.temp_path);
  write_all(STDOUT_FILENO, state.message, state.message_size);
  // Unlike exit, _exit runs no atexit handlers and flushes no stdio, which a signal handler must
  // not do.
  _exit(1);
}
