// The table's text as the scanner reads it: UTF-8 with no mark, whatever
// the editor saved; and its lines, as editors number them, for messages.
#ifndef TAMBRIL_TABLE_TEXT_H_
#define TAMBRIL_TABLE_TEXT_H_

#include <cstdint>

enum TextFault {
  kTextFine,
  kTextUnpairedSurrogate,  // UTF-16 with half of a pair, or a lone second half
  kTextOddByte,            // UTF-16 that ends in half a unit
  kTextNoMemory,           // no block for the converted text
};

struct TableText {
  const char* bytes;
  int64_t size;
  TextFault fault;
  int64_t fault_line;  // the line of the fault, from 1
};

// Past a UTF-8 mark, the rest of the same block; after a UTF-16 mark (either
// byte order), the text converted to UTF-8 in a new block, which is never
// released; any other table as it is. The encoding is told by the mark
// alone.
TableText table_text(const char* table, int64_t size);

// The line that the byte at offset is on, from 1: LF, CR LF and a lone CR
// each end one line, so blank lines count too.
int64_t table_line_at(const char* text, int64_t offset);

// "<path>:<line>: <what>", the form that compilers use and editors jump to.
void print_table_fault(const char* path, int64_t line, const char* what);

#endif  // TAMBRIL_TABLE_TEXT_H_
