// Signals: one handler that undoes a cut-short run, then lets the signal end
// the process as it would have; holding signals off.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cleanup.h"
#include "console.h"
#include "interrupt.h"
#include "posix_io.h"

static struct {
  bool armed;
  int hold_depth;
  sigset_t held_before;
  // Set once the table is mapped: SIGBUS then means the table was cut short.
  char table_fault_message[4096 + 64];
  size_t table_fault_size;
} state;

static void on_signal(int sig, siginfo_t* info, void*) {
  cleanup_undo();
  // Raised by the kernel for the mapped table, not sent by another program.
  if (sig == SIGBUS && info && info->si_code > 0 && state.table_fault_size > 0) {
    const size_t end = console_line_end_size();
    write_all(STDOUT_FILENO, &"\r\n"[2 - end], end);
    write_all(STDOUT_FILENO, state.table_fault_message, state.table_fault_size);
    _exit(1);
  }
  signal(sig, SIG_DFL);
  // Blocked while this handler runs: delivered, with its default action, as
  // soon as it returns.
  raise(sig);
}

static void install(int sig) {
  struct sigaction action, before;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  // Another signal waits until this one has done its cleanup.
  sigfillset(&action.sa_mask);
  if (sigaction(sig, &action, &before) == 0 && before.sa_handler == SIG_IGN) {
    // Ignored by whoever started the tool (nohup): it stays so.
    sigaction(sig, &before, nullptr);
  }
}

void interrupt_arm() {
  if (state.armed) return;
  state.armed = true;
  // Every signal whose default action ends the process, but SIGPIPE and
  // SIGXFSZ, which the tool ignores so that a failed write says why.
  static const int kEnding[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGILL,
    SIGTRAP,
    SIGABRT,
    SIGBUS,
    SIGFPE,
    SIGUSR1,
    SIGSEGV,
    SIGUSR2,
    SIGALRM,
    SIGTERM,
    SIGXCPU,
    SIGVTALRM,
    SIGPROF,
    SIGSYS,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
  };
  for (int sig : kEnding) install(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);
#endif
}

void interrupt_hold() {
  if (state.hold_depth++ > 0) return;
  // Every signal, those of faults too: sent by another program, they wait
  // like any other; raised by a fault of the process itself, the kernel
  // delivers them anyway, with their default action.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &state.held_before);
}

void interrupt_release() {
  if (--state.hold_depth > 0) return;
  sigprocmask(SIG_SETMASK, &state.held_before, nullptr);
}

bool interrupt_fail_on_table_fault(const char* format_with_path, const char* path) {
  int n =
      snprintf(state.table_fault_message, sizeof state.table_fault_message, format_with_path, path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof state.table_fault_message) return false;
  state.table_fault_size = static_cast<size_t>(n);
  install(SIGBUS);
  return true;
}
