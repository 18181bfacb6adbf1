// Everything the tool says goes to standard output through one buffer, with
// every line break written as CR LF.
#ifndef TAMBRIL_CONSOLE_H_
#define TAMBRIL_CONSOLE_H_

#include <cstddef>
#include <cstdint>

#include "sink.h"

// 1 once the verbose option has been seen; read by the loader and the writer.
extern int verbose_flag;

Sink* console();

// Prints a message whose only placeholder, if any, is %s (a path, shown as
// the platform shows names) or %d (number); each '\n' in the format becomes
// CR LF.
void console_print(const char* format, const char* path = nullptr);
// Puts a path as the platform shows names.
void console_put_name(const char* path);
void console_print_number(const char* format, int64_t number);

// Pushes out what is buffered; false if any write to standard output failed.
bool console_flush();

// Keeps what the console drains in memory, for standard output that is the
// table itself: written there during the scan, it would grow the table.
void console_hold();
// Writes out what was held and ends the hold; false if the write failed.
bool console_release();

// Writes header bytes streamed to standard output. Should the run then fail
// mid-line, what it says next still starts on a line of its own.
bool console_write_header(const char* data, size_t size);

// While streamed header bytes end mid-line, the count of the last bytes of
// "\r\n" that end that line (1 after a CR), else 0; safe in a signal handler.
size_t console_line_end_size();

#endif  // TAMBRIL_CONSOLE_H_
