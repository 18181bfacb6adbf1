// The InPlace rewrite. The lock makes runs on one file take turns.
// No old byte is touched until reserve says the header fits and the old
// bytes are kept in memory.
// The part past the old end goes first; a failure or a signal cuts the file
// back to its old size.
// The old bytes are overwritten last, with interruptions held off; a
// failure puts the kept bytes back.
#include "in_place.h"

#include <cstdlib>

#include "cleanup.h"

// A copy of the old bytes that are overwritten, to put back should the
// overwrite fail part way. Null, with the error, when they cannot be kept.
static char* keep_old_bytes(const FileOps* ops, FileRef file, int64_t size, int* error) {
  auto* kept = static_cast<char*>(ops->allocate(size > 0 ? static_cast<size_t>(size) : 1));
  if (!kept) {
    *error = error_no_memory();
    return nullptr;
  }
  *error = size > 0 ? ops->read_at(file, kept, static_cast<size_t>(size), 0) : 0;
  if (*error) {
    free(kept);
    return nullptr;
  }
  return kept;
}

// Overwrites the old bytes, and cuts the file where the header is shorter.
// A failure part way writes the kept bytes back and restores the old size
// and time, so that the file is as it was.
static int overwrite_old_bytes(const FileOps* ops, FileRef file, const Gathered& header,
                               const char* kept, int64_t overwritten, const FileIdentity& old,
                               const char** step) {
  int64_t size = header.size;
  int64_t old_size = old.size;
  *step = "overwrite";
  int error = gathered_write(header, ops, file, 0, overwritten, true);
  if (!error && size < old_size) {
    *step = "cut";
    error = ops->cut(file, size);
  }
  if (error) {
    ops->write_at(file, kept, static_cast<size_t>(overwritten), 0);
    ops->cut(file, old_size);
    ops->set_modified(file, old.modified);
  }
  return error;
}

int in_place_rewrite(const FileOps* ops, FileRef file, const Gathered& header, const char** step) {
  *step = "lock";
  int error = ops->lock(file);
  if (error) return error;
  *step = "identify";
  FileIdentity now;
  error = ops->identify(file, &now);
  if (error) return error;
  int64_t old_size = now.size;
  int64_t size = header.size;
  int64_t overwritten = size < old_size ? size : old_size;
  *step = "reserve";
  error = ops->reserve(file, size, overwritten);
  if (error) return error;
  *step = "keep the old bytes";
  char* kept = keep_old_bytes(ops, file, overwritten, &error);
  if (!kept) {
    // Reserving room may have touched the time.
    ops->set_modified(file, now.modified);
    return error;
  }
  if (size > old_size) {
    cleanup_register_cut_back(ops, file, old_size, now.modified);
    error = gathered_write(header, ops, file, old_size, size, true);
    if (error) {
      ops->cut(file, old_size);
      ops->set_modified(file, now.modified);
      cleanup_cancel_cut_back();
      free(kept);
      *step = "write past the end";
      return error;
    }
  }
  ops->hold_interruptions();
  error = overwrite_old_bytes(ops, file, header, kept, overwritten, now, step);
  cleanup_cancel_cut_back();
  ops->release_interruptions();
  free(kept);
  return error;
}
