#include "cleanup_posix.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "posix_io.h"

// Everything the handlers read, in one place.
struct CleanupState {
  char temp_path[4096];
  char message[4096 + 64];
  size_t message_size;
};
static CleanupState state;

void cleanup_remove_on_fault(const std::string& temp_path) {
  if (temp_path.size() < sizeof state.temp_path) {
    memcpy(state.temp_path, temp_path.c_str(), temp_path.size() + 1);
  }
}

void cleanup_remove_nothing() {
  state.temp_path[0] = '\0';
}

bool cleanup_prepare_message(const char* format_with_path, const char* path) {
  int n = snprintf(state.message, sizeof state.message, format_with_path, path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof state.message) return false;
  state.message_size = static_cast<size_t>(n);
  return true;
}

void cleanup_fail_from_handler() {
  if (state.temp_path[0]) unlink(state.temp_path);
  write_all(STDOUT_FILENO, state.message, state.message_size);
  _exit(1);
}
