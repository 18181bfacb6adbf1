// A header held in memory, for the destination modes that write it only
// once it is complete.
#ifndef TAMBRIL_GATHERED_H_
#define TAMBRIL_GATHERED_H_

#include <cstddef>
#include <cstdint>

#include "file_ops.h"

// One block of the header; its bytes follow it.
struct GatherBlock {
  GatherBlock* next;
  size_t capacity;
  size_t used;
};

inline char* gather_block_bytes(GatherBlock* block) {
  return reinterpret_cast<char*>(block + 1);
}

// The blocks in order, allocated as the header grows.
struct Gathered {
  GatherBlock* first = nullptr;
  GatherBlock* last = nullptr;
  int64_t size = 0;
};

// Adds the bytes at the end, in blocks from ops->allocate; 0 or
// error_no_memory().
int gathered_append(Gathered* gathered, const FileOps* ops, const char* data, size_t size);
// Writes bytes [from, to) at the same offsets in file, or in order at the
// file's position when positioned is false; 0 or the system's error code.
int gathered_write(const Gathered& gathered, const FileOps* ops, FileRef file, int64_t from,
                   int64_t to, bool positioned);
void gathered_free(Gathered* gathered);

#endif  // TAMBRIL_GATHERED_H_
