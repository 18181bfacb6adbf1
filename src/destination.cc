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
//                                                                             (5)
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
// (5) these steps are in in_place.cc; gathered.cc holds the header in memory.
#include "destination.h"

#include "cleanup.h"
#include "console.h"
#include "in_place.h"
#include "platform.h"

// Keeps the first failure: its step and the system's error code.
static bool fail(Destination* d, const char* step, int error) {
  if (!d->failed_step) {
    d->failed_step = step;
    d->error = error;
  }
  return false;
}

static bool gather(Destination* d, const char* data, size_t size) {
  int error = gathered_append(&d->gathered, d->ops, data, size);
  return error ? fail(d, "gather", error) : true;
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

// The InPlace commit (in_place.cc).
static bool commit_in_place(Destination* d, FileRef file) {
  const char* step = nullptr;
  int error = in_place_rewrite(d->ops, file, d->gathered, &step);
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
    if (!console_write_header(gather_block_bytes(block), block->used)) return fail(d, "write", 0);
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
        int error = gathered_write(d->gathered, d->ops, d->file, 0, d->gathered.size, false);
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
  gathered_free(&d->gathered);
  return ok;
}

void destination_abort(Destination* d) {
  if (d->file == d->temp.file) d->file = kNoFile;
  discard_temp(d);
  remove_created(d);
  close_file(d->ops, &d->file);
  close_file(d->ops, &d->existing);
  gathered_free(&d->gathered);
}
