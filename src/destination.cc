// One way of replacing the header for every platform, over the primitives of
// file_ops.h: which path the header takes to its file, each step on it, and
// what a fault or a failed step leaves (the old file, or the whole header).
#include "destination.h"

#include <cstdlib>
#include <cstring>

#include "cleanup.h"
#include "console.h"
#include "platform.h"

struct GatherBlock {
  GatherBlock* next;
  size_t capacity;
  size_t used;
};

static char* bytes_of(GatherBlock* block) {
  return reinterpret_cast<char*>(block + 1);
}

// Blocks double up to a size that keeps the last one's unused room small.
static const size_t kFirstGatherBlock = size_t{1} << 20;
static const size_t kLargestGatherBlock = size_t{16} << 20;

static bool fail(Destination* d, const char* step, int error) {
  if (!d->failed_step) {
    d->failed_step = step;
    d->error = error;
  }
  return false;
}

static bool gather(Destination* d, const char* data, size_t size) {
  while (size > 0) {
    GatherBlock* last = d->gathered.last;
    if (!last || last->used == last->capacity) {
      size_t capacity = !last                                  ? kFirstGatherBlock
                        : last->capacity < kLargestGatherBlock ? last->capacity * 2
                                                               : kLargestGatherBlock;
      auto* block = static_cast<GatherBlock*>(d->ops->allocate(sizeof(GatherBlock) + capacity));
      if (!block) return fail(d, "gather", error_no_memory());
      block->next = nullptr;
      block->capacity = capacity;
      block->used = 0;
      (last ? last->next : d->gathered.first) = block;
      d->gathered.last = last = block;
    }
    size_t n = size < last->capacity - last->used ? size : last->capacity - last->used;
    memcpy(bytes_of(last) + last->used, data, n);
    last->used += n;
    d->gathered.size += static_cast<int64_t>(n);
    data += n;
    size -= n;
  }
  return true;
}

static void free_gathered(Gathered* gathered) {
  for (GatherBlock* block = gathered->first; block;) {
    GatherBlock* next = block->next;
    free(block);
    block = next;
  }
  *gathered = Gathered();
}

// Bytes [from, to) of the gathered header, written at the same offsets, or
// in order at the file's position when positioned is false.
static int write_gathered(const Destination* d, FileRef file, int64_t from, int64_t to,
                          bool positioned = true) {
  int64_t at = 0;
  for (GatherBlock* block = d->gathered.first; block && at < to; block = block->next) {
    int64_t end = at + static_cast<int64_t>(block->used);
    int64_t start = from > at ? from : at;
    int64_t stop = to < end ? to : end;
    if (start < stop) {
      int error = d->ops->write_at(file, bytes_of(block) + (start - at),
                                   static_cast<size_t>(stop - start), positioned ? start : -1);
      if (error) return error;
    }
    at = end;
  }
  return 0;
}

// The temporary file's bytes, gathered, for writing them in place instead.
static bool gather_temp(Destination* d) {
  static char chunk[1 << 16];
  for (int64_t at = 0; at < d->written;) {
    size_t n = d->written - at < static_cast<int64_t>(sizeof chunk)
                   ? static_cast<size_t>(d->written - at)
                   : sizeof chunk;
    int error = d->ops->read_at(d->temp.file, chunk, n, at);
    if (error) return fail(d, "read back", error);
    if (!gather(d, chunk, n)) return false;
    at += static_cast<int64_t>(n);
  }
  return true;
}

// The old bytes that the rewrite will overwrite, kept to be put back should
// an overwrite fail part way; null (and the run failed) when they cannot be.
static char* keep_old_bytes(Destination* d, FileRef file, int64_t size) {
  auto* kept = static_cast<char*>(d->ops->allocate(size > 0 ? static_cast<size_t>(size) : 1));
  if (!kept) {
    fail(d, "keep the old bytes", error_no_memory());
    return nullptr;
  }
  int error = size > 0 ? d->ops->read_at(file, kept, static_cast<size_t>(size), 0) : 0;
  if (error) {
    free(kept);
    fail(d, "keep the old bytes", error);
    return nullptr;
  }
  return kept;
}

// Overwrites the old bytes, and the old size where the header is shorter.
// On a failure part way the kept old bytes are written back, the file cut
// back to its old size and given its old time, so that it is as it was.
static int overwrite_old_bytes(Destination* d, FileRef file, const char* kept, int64_t overwritten,
                               const FileIdentity& old, const char** step) {
  const FileOps* ops = d->ops;
  int64_t size = d->gathered.size;
  int64_t old_size = old.size;
  *step = "overwrite";
  int error = write_gathered(d, file, 0, overwritten);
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

// Rewrites the file with the gathered header. Nothing of the old content is
// touched until what can be known says the new content fits (the file-size
// limit, the room a copy-on-write file system needs to overwrite) and the
// old bytes are kept. The part past the old end goes first, and should it
// not fit or an interruption come, the file is cut back to its old size
// (and, unless interrupted, gets its old time back).
// The old bytes are then overwritten with interruptions held off, and put
// back should that fail. Runs that rewrite one file take turns.
static bool rewrite_in_place(Destination* d, FileRef file) {
  const FileOps* ops = d->ops;
  int error = ops->lock(file);
  if (error) return fail(d, "lock", error);
  FileIdentity now;
  error = ops->identify(file, &now);
  if (error) return fail(d, "identify", error);
  int64_t old_size = now.size;
  int64_t size = d->gathered.size;
  int64_t overwritten = size < old_size ? size : old_size;
  error = ops->reserve(file, size, overwritten);
  if (error) return fail(d, "reserve", error);
  char* kept = keep_old_bytes(d, file, overwritten);
  if (!kept) {
    // Reserving room may have touched the time.
    ops->set_modified(file, now.modified);
    return false;
  }
  if (size > old_size) {
    cleanup_register_cut_back(ops, file, old_size);
    error = write_gathered(d, file, old_size, size);
    if (error) {
      ops->cut(file, old_size);
      ops->set_modified(file, now.modified);
      cleanup_cancel_cut_back();
      free(kept);
      return fail(d, "write past the end", error);
    }
  }
  ops->hold_interruptions();
  const char* step = "overwrite";
  error = overwrite_old_bytes(d, file, kept, overwritten, now, &step);
  cleanup_cancel_cut_back();
  ops->release_interruptions();
  free(kept);
  return error ? fail(d, step, error) : true;
}

static void close_file(const FileOps* ops, FileRef* file) {
  if (*file != kNoFile) ops->close(*file);
  *file = kNoFile;
}

// Closes the temporary file and removes its name, if it has one.
static void discard_temp(Destination* d) {
  close_file(d->ops, &d->temp.file);
  if (!d->temp.name.empty()) {
    d->ops->remove(d->temp.folder, d->temp.name.c_str());
    cleanup_cancel_removal();
    d->temp.name.clear();
  }
  close_file(d->ops, &d->temp.folder);
}

static bool make_temp(Destination* d, FileRef like) {
  // Held off from the moment it may have a name until that is registered.
  d->ops->hold_interruptions();
  int error = d->ops->create_temp(d->target, like, &d->temp);
  bool ok = !error && (d->temp.name.empty() ||
                       cleanup_register_removal(d->ops, d->temp.folder, d->temp.name.c_str()));
  d->ops->release_interruptions();
  if (!ok) discard_temp(d);
  return ok;
}

static void go_in_place(Destination* d, FileRef file) {
  d->mode = kDestinationInPlace;
  d->existing = file;
  d->gathers = true;
}

enum Opened { kOpened, kFailed, kTryAgain };

// An existing file: replaced where a new file can take its place with
// everything it carries, else rewritten in place.
static Opened open_existing(Destination* d, FileRef file, bool last_try) {
  const FileOps* ops = d->ops;
  bool only_in_place = false;
  if (ops->resolve(d->path, &d->target, &only_in_place) != 0 || only_in_place) {
    go_in_place(d, file);
    return kOpened;
  }
  // The path must still name the opened file; if another run has replaced
  // it meanwhile, open it again.
  FileIdentity at_target;
  if (ops->identify_path(d->target, &at_target) != 0 || !same_file(at_target, d->identity)) {
    if (!last_try) {
      ops->close(file);
      return kTryAgain;
    }
    go_in_place(d, file);
    return kOpened;
  }
  // A rename would leave the other names with the old header.
  if (d->identity.links > 1) {
    go_in_place(d, file);
    return kOpened;
  }
  if (!make_temp(d, file)) {
    // Another run may have put its header in place meanwhile: the opened
    // file then has no name left, only readers that may still hold it.
    FileIdentity opened;
    if (!last_try && ops->identify(file, &opened) == 0 && opened.links == 0) {
      ops->close(file);
      return kTryAgain;
    }
    go_in_place(d, file);
    return kOpened;
  }
  if (ops->copy_carried(file, &d->temp) != 0) {
    discard_temp(d);
    go_in_place(d, file);
    return kOpened;
  }
  // Not held open meanwhile: on Windows that would make other runs'
  // replacements of the same file fail.
  ops->close(file);
  d->mode = kDestinationReplace;
  d->file = d->temp.file;
  d->starts_writeback = true;
  return kOpened;
}

// No file could be made beside the target: the file itself is made and
// written as the header comes, and removed should that fail or be cut short.
static bool create_target(Destination* d) {
  const FileOps* ops = d->ops;
  ops->hold_interruptions();
  int error = ops->create_new(d->target, &d->file);
  if (!error && !cleanup_register_removal(ops, kNoFile, d->target.c_str())) {
    ops->close(d->file);
    ops->remove(kNoFile, d->target.c_str());
    d->file = kNoFile;
    error = error_bad_name();
  }
  ops->release_interruptions();
  if (error) return fail(d, "create", error);
  d->mode = kDestinationCreated;
  return true;
}

// A failed header the tool made is removed; where the folder keeps every
// name, it is at least left empty, not cut off part way.
static void forget_created(Destination* d, bool remove) {
  if (d->mode != kDestinationCreated) return;
  if (remove) {
    if (d->file != kNoFile) d->ops->cut(d->file, 0);
    d->ops->remove(kNoFile, d->target.c_str());
  }
  cleanup_cancel_removal();
}

static bool open_missing(Destination* d) {
  bool only_in_place = false;
  int error = d->ops->resolve(d->path, &d->target, &only_in_place);
  if (error) return fail(d, "resolve", error);
  // A descriptor link to nothing.
  if (only_in_place) return fail(d, "resolve", error_bad_name());
  if (!make_temp(d, kNoFile)) return create_target(d);
  d->mode = kDestinationNew;
  d->file = d->temp.file;
  return true;
}

// Standard output that is the table itself ("tambril t.txt /dev/stdout >>
// t.txt"): written as it comes, the header would grow the mapped table under
// the scan, and the run would fail with part of a header on the table.
static bool stdout_is_table(const FileOps* ops, const char* table_path, const FileIdentity& out) {
  FileIdentity table;
  return table_path && ops->identify_path(table_path, &table) == 0 && same_file(table, out);
}

bool destination_open(const char* path, const FileOps* ops, bool listing_first,
                      const char* table_path, Destination* destination) {
  Destination* d = destination;
  *d = Destination();
  d->ops = ops;
  d->path = path;
  if (!*path) return fail(d, "open", error_bad_name());
  for (int attempt = 0;; ++attempt) {
    FileRef file = kNoFile;
    bool missing = false;
    int error = ops->open_for_write(path, &file, &missing);
    if (error && missing) return open_missing(d);
    // Whatever the spelling: /dev/stdout, a link to it, the file it was
    // redirected to, even where whoever redirected it shares it with no one
    // else (cmd's "> file" on Windows).
    FileIdentity out;
    bool have_stdout = ops->identify_stdout(&out) == 0;
    if (error) {
      FileIdentity named;
      if (!have_stdout || ops->identify_path(path, &named) != 0 || !same_file(named, out)) {
        return fail(d, "open", error);
      }
      d->mode = kDestinationStdout;
      d->gathers = listing_first || stdout_is_table(ops, table_path, out);
      return true;
    }
    error = ops->identify(file, &d->identity);
    if (error) {
      ops->close(file);
      return fail(d, "identify", error);
    }
    if (have_stdout && same_file(d->identity, out)) {
      ops->widen_pipe(file);
      ops->close(file);
      d->mode = kDestinationStdout;
      d->gathers = listing_first || stdout_is_table(ops, table_path, out);
      return true;
    }
    if (d->identity.kind != kFileRegular) {
      ops->widen_pipe(file);
      d->mode = kDestinationStream;
      d->file = file;
      // The screen the listing goes to: the header comes after it there,
      // as it does on standard output.
      d->gathers = listing_first && d->identity.kind == kFileConsole;
      return true;
    }
    Opened opened = open_existing(d, file, attempt == 20);
    if (opened != kTryAgain) return opened == kOpened;
  }
}

// A rename over an existing file makes ext4 and btrfs write the new file out
// to disk before the rename, and the tool sat idle there until the disk was
// done. So the write-out is started step by step as the header comes, and
// the disk works while the table is still being read. Steps end on a
// multiple of any page size, so that no page is sent out while it is still
// being filled.
static const int64_t kWritebackStep = int64_t{8} << 20;
static const int64_t kWritebackUnit = 64 << 10;

static void start_writeback(Destination* d) {
  int64_t end = d->written / kWritebackUnit * kWritebackUnit;
  if (end - d->writeback_from < kWritebackStep) return;
  d->ops->start_writeback(d->file, d->writeback_from, end - d->writeback_from);
  d->writeback_from = end;
}

bool destination_write(Destination* d, const char* data, size_t size) {
  if (d->gathers) return gather(d, data, size);
  if (d->mode == kDestinationStdout) return console_write_header(data, size) || fail(d, "write", 0);
  int error = d->ops->write_at(d->file, data, size, -1);
  if (error) return fail(d, "write", error);
  d->written += static_cast<int64_t>(size);
  if (d->starts_writeback) start_writeback(d);
  return true;
}

// The refused rename of a complete replacement (a mount point, a sticky
// folder, a file another program holds on Windows): the file the path names
// is rewritten with its bytes instead, as a plain open and write would.
static bool replace_in_place(Destination* d) {
  const FileOps* ops = d->ops;
  if (!gather_temp(d)) return false;
  discard_temp(d);
  bool missing = false;
  int error = ops->open_for_write(d->path, &d->existing, &missing);
  if (error) return fail(d, "open again", error);
  return rewrite_in_place(d, d->existing);
}

// Gives the complete temporary file the target's name: straight from the
// unnamed file for a new header; else through a name of its own, closed
// first so that a failed close leaves the old file.
static bool put_temp_in_place(Destination* d) {
  const FileOps* ops = d->ops;
  bool is_new = d->mode == kDestinationNew;
  d->file = kNoFile;
  if (is_new && d->temp.name.empty()) {
    int error = ops->link_new(&d->temp);
    if (!error) {
      error = ops->close(d->temp.file);
      d->temp.file = kNoFile;
      if (!error) return true;
      // Named, but its bytes may not all have reached it.
      ops->remove(d->temp.folder, d->temp.target.c_str());
      return fail(d, "close", error);
    }
    if (error != error_exists()) return fail(d, "link", error);
    // Made by another run meanwhile: replaced like any other.
    is_new = false;
  }
  // Held off from the moment it may have a name of its own until that name
  // is the target's or gone again, so that no handler needs to know it.
  ops->hold_interruptions();
  int error = d->temp.name.empty() ? ops->name_temp(&d->temp) : 0;
  if (error) {
    ops->release_interruptions();
    return is_new ? fail(d, "name", error) : replace_in_place(d);
  }
  error = ops->close(d->temp.file);
  d->temp.file = kNoFile;
  const char* step = "close";
  bool refused = false;
  if (!error) {
    step = is_new ? "link" : "rename";
    error = is_new ? ops->link_new(&d->temp) : ops->replace(&d->temp);
    if (is_new && error == error_exists()) {
      is_new = false;
      error = ops->replace(&d->temp);
    }
    refused = error != 0 && !is_new;
  }
  // A refused replacement's bytes are read back for an in-place rewrite;
  // its name goes now either way.
  int reopened = refused ? ops->reopen_temp(&d->temp) : 0;
  if (error) ops->remove(d->temp.folder, d->temp.name.c_str());
  cleanup_cancel_removal();
  d->temp.name.clear();
  ops->release_interruptions();
  if (!error) return true;
  if (!refused) return fail(d, step, error);
  if (reopened) return fail(d, "open again", reopened);
  return replace_in_place(d);
}

static bool write_gathered_to_stdout(Destination* d) {
  for (GatherBlock* block = d->gathered.first; block; block = block->next) {
    if (!console_write_header(bytes_of(block), block->used)) return fail(d, "write", 0);
  }
  return true;
}

bool destination_commit(Destination* d) {
  bool ok = true;
  switch (d->mode) {
    case kDestinationNew:
    case kDestinationReplace:
      ok = put_temp_in_place(d);
      break;
    case kDestinationInPlace:
      ok = rewrite_in_place(d, d->existing);
      break;
    case kDestinationCreated:
      break;
    case kDestinationStream:
      if (d->gathers) {
        int error = write_gathered(d, d->file, 0, d->gathered.size, false);
        if (error) ok = fail(d, "write", error);
      }
      break;
    case kDestinationStdout:
      if (d->gathers) ok = write_gathered_to_stdout(d);
      break;
  }
  for (FileRef* file : {&d->file, &d->existing}) {
    if (*file == kNoFile) continue;
    int error = d->ops->close(*file);
    *file = kNoFile;
    if (error) ok = fail(d, "close", error);
  }
  discard_temp(d);
  forget_created(d, !ok);
  free_gathered(&d->gathered);
  return ok;
}

void destination_abort(Destination* d) {
  if (d->file == d->temp.file) d->file = kNoFile;
  discard_temp(d);
  forget_created(d, true);
  close_file(d->ops, &d->file);
  close_file(d->ops, &d->existing);
  free_gathered(&d->gathered);
}
