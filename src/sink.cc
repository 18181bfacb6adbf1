#include "sink.h"

void sink_init(Sink* sink, char* buffer, size_t capacity, SinkDrain drain, void* context) {
  sink->buffer = buffer;
  sink->capacity = capacity;
  sink->used = 0;
  sink->drain = drain;
  sink->context = context;
  sink->failed = false;
}

bool sink_flush(Sink* sink) {
  if (sink->used > 0 && !sink->failed) {
    if (!sink->drain(sink->context, sink->buffer, sink->used)) sink->failed = true;
  }
  sink->used = 0;
  return !sink->failed;
}

void sink_put_slow(Sink* sink, const char* data, size_t size) {
  if (!sink_flush(sink)) return;
  // Anything as large as the buffer goes straight through instead of being
  // cut into buffer-sized copies.
  if (size >= sink->capacity) {
    if (!sink->drain(sink->context, data, size)) sink->failed = true;
    return;
  }
  memcpy(sink->buffer, data, size);
  sink->used = size;
}
