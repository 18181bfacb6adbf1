// Ctrl-C, Ctrl-Break and a closed console window: the handler runs on a
// thread of its own while the main thread goes on, so it takes the hold
// lock and never gives it back; the main thread stops at its next write
// until the handler has undone the run and ended it.
#include <windows.h>

#include "cleanup.h"
#include "interrupt.h"

static struct {
  bool ready;
  bool armed;
  CRITICAL_SECTION hold;
} state;

static void make_ready() {
  if (state.ready) return;
  InitializeCriticalSection(&state.hold);
  state.ready = true;
}

// Ends the process as Windows' own handler does, with STATUS_CONTROL_C_EXIT
// (Wine's ends it with 0). Terminated, not exited: the stopped main thread
// may hold a lock that exit code would wait for.
static BOOL WINAPI on_console_event(DWORD) {
  EnterCriticalSection(&state.hold);
  cleanup_undo();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return FALSE;
}

void interrupt_arm() {
  make_ready();
  if (state.armed) return;
  state.armed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

void interrupt_hold() {
  make_ready();
  EnterCriticalSection(&state.hold);
}

void interrupt_release() {
  LeaveCriticalSection(&state.hold);
}
