// The buffered sink's slow paths: draining, and puts that do not fit.
#include "sink.h"

void sink_init(Sink* sink, char* buffer, size_t capacity, SinkDrain drain, void* context) {
  sink->buffer = buffer;
  sink->capacity = capacity;
  sink->used = 0;
  sink->drain = drain;
  sink->context = context;
  sink->failed = false;
  sink->whole_blocks = false;
}

bool sink_flush(Sink* sink) {
  if (sink->used > 0 && !sink->failed) {
    if (!sink->drain(sink->context, sink->buffer, sink->used)) sink->failed = true;
  }
  sink->used = 0;
  return !sink->failed;
}

void sink_put_slow(Sink* sink, const char* data, size_t size) {
  if (sink->whole_blocks) {
    size_t fit = sink->capacity - sink->used;
    memcpy(sink->buffer + sink->used, data, fit);
    sink->used = sink->capacity;
    data += fit;
    size -= fit;
  }
  if (!sink_flush(sink)) return;
  // Anything as large as the buffer goes straight through instead of being
  // cut into buffer-sized copies (in whole blocks, if asked for).
  if (size >= sink->capacity) {
    size_t direct = sink->whole_blocks ? size - size % sink->capacity : size;
    if (!sink->drain(sink->context, data, direct)) {
      sink->failed = true;
      return;
    }
    data += direct;
    size -= direct;
  }
  memcpy(sink->buffer, data, size);
  sink->used = size;
}
