// The ways the header reaches its file, on every platform, over the
// primitives of file_ops.h. The mode is chosen once, in destination_open;
// destination_write and destination_commit then take its steps in order.
//
// mode       chosen for                   open                 write          commit
// ---------  ---------------------------  -------------------  -------------  ---------------------
// Stdout     the file standard output is  close it             to stdout, or  the gathered bytes
//            (by identity, not by name)                        gathered (1)   to stdout
// Stream     a device or a pipe           keep it open         to it, or      the gathered bytes
//                                                              gathered (2)   to it
// Replace    a regular file that a new    temporary file that  to the temp    close it, rename it
//            file can stand in for        carries the old      (write-out     over the old (3)
//                                         file's owner, mode   started)
// InPlace    a regular file that cannot   keep it open         gathered       lock, reserve, keep
//            be replaced (4)                                                  old bytes, write past
//                                                                             the end, overwrite
// New        no file yet                  unnamed temporary    to the temp    link it to the name;
//                                         file (or named)                     if taken, as Replace
// Created    no file yet, and no          the file itself      to the file    close; on failure
//            temporary file can be made                                       empty and remove it
//
// (1) gathered while the listing is still to come, or while standard output
//     is the table under the scan.
// (2) gathered for a terminal while the listing is still to come.
// (3) a refused rename reads the temp back and goes on as InPlace.
// (4) more names, a descriptor link, no temporary file beside it, or
//     something it carries that a new file cannot be given.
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

// Reads the temporary file's bytes into memory, for InPlace.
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

// A copy of the old bytes that InPlace overwrites, to put back should the
// overwrite fail part way. Null when they cannot be kept; the run fails.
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

// Overwrites the old bytes, and cuts the file where the header is shorter.
// A failure part way writes the kept bytes back and restores the old size
// and time, so that the file is as it was.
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

// The InPlace commit: writes the gathered header over the open file.
// The lock makes runs on one file take turns.
// No old byte is touched until reserve says the header fits and the old
// bytes are kept in memory.
// The part past the old end goes first; a failure or a signal cuts the file
// back to its old size.
// The old bytes are overwritten last, with interruptions held off; a
// failure puts the kept bytes back.
static bool commit_in_place(Destination* d, FileRef file) {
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

// Closes the temporary file, and removes its name if it has one.
static void discard_temp(Destination* d) {
  close_file(d->ops, &d->temp.file);
  if (!d->temp.name.empty()) {
    d->ops->remove(d->temp.folder, d->temp.name.c_str());
    cleanup_cancel_removal();
    d->temp.name.clear();
  }
  close_file(d->ops, &d->temp.folder);
}

// The temporary file of New and Replace. Interruptions are held off until
// its name, if it has one, is registered for removal.
static bool make_temp(Destination* d, FileRef like) {
  d->ops->hold_interruptions();
  int error = d->ops->create_temp(d->target, like, &d->temp);
  bool ok = !error && (d->temp.name.empty() ||
                       cleanup_register_removal(d->ops, d->temp.folder, d->temp.name.c_str()));
  d->ops->release_interruptions();
  if (!ok) discard_temp(d);
  return ok;
}

// InPlace keeps the opened file and gathers the header.
static void choose_in_place(Destination* d, FileRef file) {
  d->mode = kDestinationInPlace;
  d->existing = file;
  d->gathers = true;
}

enum Opened { kOpened, kTryAgain };

// A regular file: Replace where a new file can carry all that the old one
// carries, else InPlace. kTryAgain when the file the path names has
// changed since the open.
static Opened open_existing(Destination* d, FileRef file, bool last_try) {
  const FileOps* ops = d->ops;
  bool only_in_place = false;
  if (ops->resolve(d->path, &d->target, &only_in_place) != 0 || only_in_place) {
    choose_in_place(d, file);
    return kOpened;
  }
  // Another run may have replaced the file since the open: open it again.
  FileIdentity at_target;
  if (ops->identify_path(d->target, &at_target) != 0 || !same_file(at_target, d->identity)) {
    if (!last_try) {
      ops->close(file);
      return kTryAgain;
    }
    choose_in_place(d, file);
    return kOpened;
  }
  // A rename would leave the other names with the old header.
  if (d->identity.links > 1) {
    choose_in_place(d, file);
    return kOpened;
  }
  if (!make_temp(d, file)) {
    // Another run may have renamed its header over the opened file, which
    // then has no name left: open the new one.
    FileIdentity opened;
    if (!last_try && ops->identify(file, &opened) == 0 && opened.links == 0) {
      ops->close(file);
      return kTryAgain;
    }
    choose_in_place(d, file);
    return kOpened;
  }
  if (ops->copy_carried(file, &d->temp) != 0) {
    discard_temp(d);
    choose_in_place(d, file);
    return kOpened;
  }
  // Closed now: held open, it would make other runs' renames over it fail
  // on Windows.
  ops->close(file);
  d->mode = kDestinationReplace;
  d->file = d->temp.file;
  d->starts_writeback = true;
  return kOpened;
}

// Created: no temporary file could be made beside the target, so the
// target itself is made. It is registered for removal, for a signal.
static bool open_created(Destination* d) {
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

// A complete header made under its own name: a signal must no longer
// remove it.
static void keep_created(Destination* d) {
  if (d->mode == kDestinationCreated) cleanup_cancel_removal();
}

// A failed header made under its own name is removed. It is emptied first:
// where the folder keeps every name, an empty file is better than a part.
static void remove_created(Destination* d) {
  if (d->mode != kDestinationCreated) return;
  if (d->file != kNoFile) d->ops->cut(d->file, 0);
  d->ops->remove(kNoFile, d->target.c_str());
  cleanup_cancel_removal();
}

// No file at the path: New, or Created where no temporary file can be made.
static bool open_missing(Destination* d) {
  bool only_in_place = false;
  int error = d->ops->resolve(d->path, &d->target, &only_in_place);
  if (error) return fail(d, "resolve", error);
  // A descriptor link to nothing.
  if (only_in_place) return fail(d, "resolve", error_bad_name());
  if (!make_temp(d, kNoFile)) return open_created(d);
  d->mode = kDestinationNew;
  d->file = d->temp.file;
  return true;
}

// Standard output may be the table itself ("tambril t.txt /dev/stdout >>
// t.txt"). The header is then gathered: written as it comes, it would grow
// the mapped table under the scan.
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
    // Stdout is told by identity, whatever the spelling: /dev/stdout, a
    // link to it, or the file it was redirected to. A failed open counts
    // too: cmd's "> file" on Windows shares the file with no one.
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
      // A terminal that is not standard output's own file (/dev/tty) may
      // still be the screen the listing goes to: the header waits for it.
      d->gathers = listing_first && d->identity.kind == kFileConsole;
      return true;
    }
    if (open_existing(d, file, attempt == 20) == kOpened) return true;
  }
}

// Replace: ext4 and btrfs write a file out to disk before it is renamed
// over another, and the tool waited for that at the rename.
// So the write-out is started as the header comes, and the disk works while
// the table is still read.
// Steps end on a multiple of any page size, so that no page is sent out
// while it is still being filled.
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

// Replace's rename was refused (a mount point, a sticky folder, a file
// another program holds on Windows). The temporary file's bytes are read
// back, and the file at the path is opened again and committed as InPlace.
static bool fall_back_to_in_place(Destination* d) {
  const FileOps* ops = d->ops;
  if (!gather_temp(d)) return false;
  discard_temp(d);
  bool missing = false;
  int error = ops->open_for_write(d->path, &d->existing, &missing);
  if (error) return fail(d, "open again", error);
  return commit_in_place(d, d->existing);
}

// The New and Replace commit: the complete temporary file takes the
// target's name.
// New links an unnamed file to the name directly.
// Otherwise the file gets a name of its own first and is closed before the
// rename, so that a failed close leaves the old file.
static bool commit_temp(Destination* d) {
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
  // Interruptions are held off while the file has a name of its own, so
  // that no signal handler needs to know that name.
  ops->hold_interruptions();
  int error = d->temp.name.empty() ? ops->name_temp(&d->temp) : 0;
  if (error) {
    ops->release_interruptions();
    return is_new ? fail(d, "name", error) : fall_back_to_in_place(d);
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
  // A refused rename is reopened, to read its bytes back for InPlace.
  // Its name goes now either way.
  int reopened = refused ? ops->reopen_temp(&d->temp) : 0;
  if (error) ops->remove(d->temp.folder, d->temp.name.c_str());
  cleanup_cancel_removal();
  d->temp.name.clear();
  ops->release_interruptions();
  if (!error) return true;
  if (!refused) return fail(d, step, error);
  if (reopened) return fail(d, "open again", reopened);
  return fall_back_to_in_place(d);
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
      ok = commit_temp(d);
      break;
    case kDestinationInPlace:
      ok = commit_in_place(d, d->existing);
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
  if (ok) {
    keep_created(d);
  } else {
    remove_created(d);
  }
  free_gathered(&d->gathered);
  return ok;
}

void destination_abort(Destination* d) {
  if (d->file == d->temp.file) d->file = kNoFile;
  discard_temp(d);
  remove_created(d);
  close_file(d->ops, &d->file);
  close_file(d->ops, &d->existing);
  free_gathered(&d->gathered);
}
