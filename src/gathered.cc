// The header in memory: a chain of blocks that grow as it grows.
#include "gathered.h"

#include <cstdlib>
#include <cstring>

// Blocks double up to a size that keeps the last one's unused room small.
static const size_t kFirstGatherBlock = size_t{1} << 20;
static const size_t kLargestGatherBlock = size_t{16} << 20;

// Bytes may span several blocks. If an allocation fails part way, those already copied stay in the
// chain and in size, which remains consistent for gathered_free.
int gathered_append(Gathered* gathered, const FileOps* ops, const char* data, size_t size) {
  while (size > 0) {
    GatherBlock* last = gathered->last;
    if (!last || last->used == last->capacity) {
      // Capacities run 1, 2, 4, 8, 16 MiB and then stay at 16; a 5 MiB header fills the first two
      // blocks and uses 2 MiB of the third.
      size_t capacity = !last                                  ? kFirstGatherBlock
                        : last->capacity < kLargestGatherBlock ? last->capacity * 2
                                                               : kLargestGatherBlock;
      auto* block = static_cast<GatherBlock*>(ops->allocate(sizeof(GatherBlock) + capacity));
      if (!block) return error_no_memory();
      block->next = nullptr;
      block->capacity = capacity;
      block->used = 0;
      (last ? last->next : gathered->first) = block;
      gathered->last = last = block;
    }
    size_t n = size < last->capacity - last->used ? size : last->capacity - last->used;
    memcpy(gather_block_bytes(last) + last->used, data, n);
    last->used += n;
    gathered->size += static_cast<int64_t>(n);
    data += n;
    size -= n;
  }
  return 0;
}

int gathered_write(const Gathered& gathered, const FileOps* ops, FileRef file, int64_t from,
                   int64_t to, bool positioned) {
  int64_t at = 0;
  for (GatherBlock* block = gathered.first; block && at < to; block = block->next) {
    int64_t end = at + static_cast<int64_t>(block->used);
    // Clips [from, to) to this block's range [at, end). With from at 1.5 MiB, the first block (0
    // to 1 MiB) gives start past stop and is skipped; the second is written from 0.5 MiB into its
    // bytes.
    int64_t start = from > at ? from : at;
    int64_t stop = to < end ? to : end;
    if (start < stop) {
      // An offset of -1 makes write_at continue at the file's own position, so the blocks must go
      // out in chain order.
      int error = ops->write_at(file, gather_block_bytes(block) + (start - at),
                                static_cast<size_t>(stop - start), positioned ? start : -1);
      if (error) return error;
    }
    at = end;
  }
  return 0;
}

void gathered_free(Gathered* gathered) {
  for (GatherBlock* block = gathered->first; block;) {
    GatherBlock* next = block->next;
    // Pairs with ops->allocate, which therefore has to return memory that free accepts, as malloc
    // does in kSystemFileOps.
    free(block);
    block = next;
  }
  *gathered = Gathered();
}
