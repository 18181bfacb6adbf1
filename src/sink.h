// A buffered byte sink: output is gathered in a large buffer and handed to a
// drain routine in big blocks. The first failed drain makes the sink fail and
// drop everything after it, so a caller checks once, at the end.
#ifndef TAMBRIL_SINK_H_
#define TAMBRIL_SINK_H_

#include <cassert>
#include <cstddef>
#include <cstring>

typedef bool (*SinkDrain)(void* context, const char* data, size_t size);

struct Sink {
  char* buffer;
  size_t capacity;
  size_t used;
  SinkDrain drain;
  void* context;
  bool failed;
  // Fill the buffer to its end before draining, cutting a put in two where
  // it does not fit, so that every block but the last is the buffer's size.
  // Off by default: it would split a console line between two writes.
  bool whole_blocks;
};

void sink_init(Sink* sink, char* buffer, size_t capacity, SinkDrain drain, void* context);

// Hands the buffered bytes to the drain; false once the sink has failed.
bool sink_flush(Sink* sink);

void sink_put_slow(Sink* sink, const char* data, size_t size);

inline void sink_put(Sink* sink, const char* data, size_t size) {
  if (size <= sink->capacity - sink->used) {
    memcpy(sink->buffer + sink->used, data, size);
    sink->used += size;
  } else {
    sink_put_slow(sink, data, size);
  }
}

// Room for size more bytes in the buffer, or null when there is not; the
// caller writes there and then calls sink_advance with what it wrote.
inline char* sink_room(Sink* sink, size_t size) {
  return size <= sink->capacity - sink->used ? sink->buffer + sink->used : nullptr;
}

inline void sink_advance(Sink* sink, size_t size) {
  assert(size <= sink->capacity - sink->used);
  sink->used += size;
}

#endif  // TAMBRIL_SINK_H_
