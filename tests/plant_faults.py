#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the sources, builds the copy, runs
the tests that could notice and prints which of them failed. A fault that no
test notices is a gap in the tests (or code that does nothing).

For people, not for CI: it takes about a minute a fault. Run as root, like
the tests. The sources in the work tree are never changed; each fault is
applied to a copy in a scratch folder, and the tests of the copy run in a
mount namespace of their own with a private /dev, since a planted fault may
treat a device as a file to replace.

    python3 tests/plant_faults.py                # every fault
    python3 tests/plant_faults.py --list
    python3 tests/plant_faults.py --only inplace_lock_skipped cut_error_ignored
    python3 tests/plant_faults.py --tests '^Faults\\.' --jobs 8

The Windows sources have a companion, plant_faults_win32.py.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, file, the text it replaces (exactly once), the fault.
FAULTS = [
    # --- src/file_ops_posix.cc, each primitive's error path
    ("open_any_error_is_missing", "src/file_ops_posix.cc",
     "*missing = errno == ENOENT;", "*missing = true;"),
    ("open_truncates", "src/file_ops_posix.cc",
     "fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);",
     "fd = open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);"),
    ("identify_devices_are_regular", "src/file_ops_posix.cc",
     "identity->kind = S_ISREG(st.st_mode)   ? kFileRegular",
     "identity->kind = !S_ISDIR(st.st_mode)  ? kFileRegular"),
    ("identify_error_ignored", "src/file_ops_posix.cc",
     "if (fstat(fd_of(file), &st) != 0) return errno;\n  identity_from",
     "fstat(fd_of(file), &st);\n  identity_from"),
    ("identify_path_error_is_success", "src/file_ops_posix.cc",
     "if (stat(path.c_str(), &st) != 0) return errno;",
     "if (stat(path.c_str(), &st) != 0) return 0;"),
    ("identify_stdout_fails", "src/file_ops_posix.cc",
     "return identify(STDOUT_FILENO, identity);", "(void)identity;\n  return EBADF;"),
    ("resolve_planted_link_followed", "src/file_ops_posix.cc",
     "if (is_planted_link(current, st)) return EACCES;", ""),
    ("resolve_relative_link_from_cwd", "src/file_ops_posix.cc",
     "current = folder_of(current).append(text);", "current = text;"),
    ("resolve_readlink_error_is_end", "src/file_ops_posix.cc",
     "if (n <= 0 || static_cast<size_t>(n) >= text.size()) break;",
     "if (n <= 0 || static_cast<size_t>(n) >= text.size()) { *target = current; return 0; }"),
    ("resolve_dev_fd_followed", "src/file_ops_posix.cc",
     "if (starts_with(path, \"/dev/fd/\") || ", "if ("),
    ("create_temp_in_append_only_folder", "src/file_ops_posix.cc",
     "if (keeps_names && like != kNoFile) return EPERM;", ""),
    ("create_temp_no_path_fallback", "src/file_ops_posix.cc",
     "if (dir < 0 && errno == EACCES) dir = open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);",
     ""),
    ('create_temp_unnamed_without_proc', 'src/file_ops_posix.cc',
     'return geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;',
     'return true;'),
    ("create_temp_named_after_unnamed_fails", "src/file_ops_posix.cc",
     "  if (keeps_names) return EPERM;\n  uint64_t seed", "  uint64_t seed"),
    ("create_temp_wrong_error", "src/file_ops_posix.cc",
     "if (dir < 0) return errno;\n  temp->folder = dir;",
     "if (dir < 0) return 0;\n  temp->folder = dir;"),
    ("copy_chown_error_ignored", "src/file_ops_posix.cc",
     "      fchown(new_fd, old_st.st_uid, old_st.st_gid) != 0) {\n    return errno;",
     "      fchown(new_fd, old_st.st_uid, old_st.st_gid) != 0) {\n    errno = 0;"),
    ("copy_final_check_skipped", "src/file_ops_posix.cc",
     "      (new_st.st_mode & kCompared) != (old_st.st_mode & kCompared)) {\n    return EPERM;",
     "      (new_st.st_mode & kCompared) != (old_st.st_mode & kCompared)) {\n    return 0;"),
    ("copy_sticky_bit_not_compared", "src/file_ops_posix.cc",
     "const mode_t kCompared = 01777;", "const mode_t kCompared = 0777;"),
    ("copy_attribute_error_ignored", "src/file_ops_posix.cc",
     "  int error = copy_attributes(old_fd, new_fd);\n  if (error) return error;",
     "  copy_attributes(old_fd, new_fd);"),
    ("copy_attribute_set_error_ignored", "src/file_ops_posix.cc",
     "if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) return errno;",
     "fsetxattr(to, name, value.data(), value.size(), 0);"),
    ("copy_inherited_acl_kept", "src/file_ops_posix.cc",
     "if (!has_name(from_names, name) && fremovexattr(to, name) != 0) return errno;", ""),
    ("copy_mode_not_set", "src/file_ops_posix.cc",
     "if (fchmod(new_fd, old_st.st_mode & 07777) != 0 || fstat(new_fd, &new_st) != 0) return errno;",
     "if (fstat(new_fd, &new_st) != 0) return errno;"),
    ("write_error_ignored", "src/file_ops_posix.cc",
     "static_cast<off_t>(offset)) ? 0 : error_or(EIO);", "static_cast<off_t>(offset)), 0;"),
    ("read_short_is_success", "src/file_ops_posix.cc",
     "if (n <= 0) return n < 0 ? errno : EIO;", "if (n <= 0) return 0;"),
    ("cut_error_ignored", "src/file_ops_posix.cc",
     "return ftruncate(fd_of(file), static_cast<off_t>(size)) == 0 ? 0 : errno;", "return 0;"),
    ("name_temp_other_error_retried", "src/file_ops_posix.cc",
     "    if (error != EEXIST) return error;\n  }\n  return EEXIST;",
     "  }\n  return EEXIST;"),
    ("name_temp_failure_is_success", "src/file_ops_posix.cc",
     "    if (error != EEXIST) return error;\n  }\n  return EEXIST;",
     "    if (error != EEXIST) return 0;\n  }\n  return 0;"),
    ("reopen_error_ignored", "src/file_ops_posix.cc",
     "if (fd < 0) return errno;\n  temp->file = fd;\n  return 0;\n}\n\nstatic int rename_temp",
     "temp->file = fd;\n  return 0;\n}\n\nstatic int rename_temp"),
    ("link_without_proc_fallback", "src/file_ops_posix.cc",
     "  if (linkat(fd, \"\", dir, name, AT_EMPTY_PATH) == 0) return 0;",
     "  return linkat(fd, \"\", dir, name, AT_EMPTY_PATH) == 0 ? 0 : errno;"),
    ("link_wrong_error", "src/file_ops_posix.cc",
     "return linkat(AT_FDCWD, fd_path, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;",
     "return linkat(AT_FDCWD, fd_path, dir, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : EIO;"),
    ("rename_error_ignored", "src/file_ops_posix.cc",
     "return renameat(dir, temp.name.c_str(), dir, temp.target.c_str()) == 0 ? 0 : errno;",
     "renameat(dir, temp.name.c_str(), dir, temp.target.c_str());\n  return 0;"),
    ("create_new_not_exclusive", "src/file_ops_posix.cc",
     "O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);",
     "O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);"),
    ("create_new_error_ignored", "src/file_ops_posix.cc",
     "  if (fd < 0) return errno;\n  *file = fd;\n  return 0;\n}\n\nstatic int remove_name",
     "  *file = fd;\n  return 0;\n}\n\nstatic int remove_name"),
    ("remove_does_nothing", "src/file_ops_posix.cc",
     "return unlinkat(dir, name, 0) == 0 ? 0 : errno;", "(void)dir;\n  (void)name;\n  return 0;"),
    ("lock_does_nothing", "src/file_ops_posix.cc",
     "    if (flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) return 0;", "    return 0;"),
    ("lock_error_is_success", "src/file_ops_posix.cc",
     "if (errno != EWOULDBLOCK || waited >= kLockWaitMilliseconds) return errno;",
     "if (errno != EWOULDBLOCK || waited >= kLockWaitMilliseconds) return 0;"),
    ("close_error_ignored", "src/file_ops_posix.cc",
     "return close(fd_of(file)) == 0 || errno == EINTR ? 0 : errno;",
     "close(fd_of(file));\n  return 0;"),

    # --- src/destination.cc, each step
    ("inplace_old_bytes_first", "src/in_place.cc",
     "  if (size > old_size) {\n    cleanup_register_cut_back(ops, file, old_size, now.modified);",
     "  if (size > old_size && gathered_write(header, ops, file, 0, old_size, true) == 0) {\n"
     "    cleanup_register_cut_back(ops, file, old_size, now.modified);"),
    ("inplace_no_cut_back_on_failure", "src/in_place.cc",
     "      ops->cut(file, old_size);\n      ops->set_modified(file, now.modified);\n"
     "      cleanup_cancel_cut_back();",
     "      ops->set_modified(file, now.modified);\n      cleanup_cancel_cut_back();"),
    ("inplace_cut_back_not_registered", "src/in_place.cc",
     "    cleanup_register_cut_back(ops, file, old_size, now.modified);\n", ""),
    ("inplace_cut_back_not_cancelled", "src/in_place.cc",
     "overwritten, now, step);\n  cleanup_cancel_cut_back();", "overwritten, now, step);"),
    ("inplace_not_held", "src/in_place.cc",
     "  ops->hold_interruptions();\n  error = overwrite_old_bytes(",
     "  error = overwrite_old_bytes("),
    ("inplace_not_released", "src/in_place.cc",
     "  cleanup_cancel_cut_back();\n  ops->release_interruptions();\n  free(kept);",
     "  cleanup_cancel_cut_back();\n  free(kept);"),
    ("inplace_shrink_not_cut", "src/in_place.cc",
     "    error = ops->cut(file, size);\n  }", "  }"),
    ("inplace_lock_unchecked", "src/in_place.cc",
     "  int error = ops->lock(file);\n  if (error) return error;",
     "  int error = ops->lock(file);"),
    ("inplace_lock_skipped", "src/in_place.cc",
     "  int error = ops->lock(file);\n  if (error) return error;",
     "  int error = 0;"),
    ("make_temp_not_held", "src/destination.cc",
     "  d->ops->hold_interruptions();\n  int error = d->ops->create_temp",
     "  int error = d->ops->create_temp"),
    ("make_temp_removal_not_registered", "src/destination.cc",
     "  bool ok = !error && (d->temp.name.empty() ||\n"
     "                       cleanup_register_removal(d->ops, d->temp.folder, d->temp.name.c_str()));",
     "  bool ok = !error;"),
    ("discard_removal_not_cancelled", "src/destination.cc",
     "    d->ops->remove(d->temp.folder, d->temp.name.c_str());\n    cleanup_cancel_removal();",
     "    d->ops->remove(d->temp.folder, d->temp.name.c_str());"),
    ("discard_name_not_removed", "src/destination.cc",
     "    d->ops->remove(d->temp.folder, d->temp.name.c_str());\n    cleanup_cancel_removal();",
     "    cleanup_cancel_removal();"),
    ("hard_links_replaced", "src/destination.cc",
     "  if (d->identity.links > 1) {\n    choose_in_place(d, file);\n    return kOpened;\n  }\n", ""),
    ("target_identity_unchecked", "src/destination.cc",
     "if (ops->identify_path(d->target, &at_target) != 0 || !same_file(at_target, d->identity)) {",
     "if (ops->identify_path(d->target, &at_target) != 0) {"),
    ("copy_failure_ignored", "src/destination.cc",
     "  if (ops->copy_carried(file, &d->temp) != 0) {", "  if (ops->copy_carried(file, &d->temp) != 0 && false) {"),
    ("descriptor_link_replaced", "src/destination.cc",
     "if (ops->resolve(d->path, &d->target, &only_in_place) != 0 || only_in_place) {",
     "if (ops->resolve(d->path, &d->target, &only_in_place) != 0) {"),
    ("created_removal_not_registered", "src/destination.cc",
     "  if (!error && !cleanup_register_removal(ops, kNoFile, d->target.c_str())) {",
     "  if (false) {"),
    ('created_not_removed_on_failure', 'src/destination.cc',
     '  d->ops->remove(kNoFile, d->target.c_str());\n  cleanup_cancel_removal();',
     '  cleanup_cancel_removal();'),
    ("empty_name_opened", "src/destination.cc",
     "  if (!*path) return fail(d, \"open\", error_bad_name());\n", ""),
    ("stdout_identity_unchecked", "src/destination.cc",
     "    if (have_stdout && same_file(d->identity, out)) {", "    if (false) {"),
    ("stdout_unopenable_not_checked", "src/destination.cc",
     "      if (!have_stdout || ops->identify_path(path, &named) != 0 || !same_file(named, out)) {",
     "      if (true) {"),
    ("stdout_not_gathered", "src/destination.cc",
     "      d->mode = kDestinationStdout;\n      d->gathers = listing_first || stdout_is_table(ops, table_path, out);\n      return true;\n    }\n    if (d->identity.kind",
     "      d->mode = kDestinationStdout;\n      d->gathers = false;\n      return true;\n    }\n    if (d->identity.kind"),
    ("new_close_failure_keeps_name", "src/destination.cc",
     "      ops->remove(d->temp.folder, d->temp.target.c_str());\n      return fail(d, \"close\", error);",
     "      return fail(d, \"close\", error);"),
    ('name_not_held', 'src/destination.cc',
     '  ops->hold_interruptions();\n  int error = d->temp.name.empty() ? ops->name_temp(&d->temp) : 0;',
     '  int error = d->temp.name.empty() ? ops->name_temp(&d->temp) : 0;'),
    ('name_released_before_rename', 'src/destination.cc',
     '  if (error) {\n    ops->release_interruptions();\n    return is_new ? fail(d, "name", error) : fall_back_to_in_place(d);\n  }',
     '  ops->release_interruptions();\n  ops->hold_interruptions();\n  if (error) {\n    ops->release_interruptions();\n    return is_new ? fail(d, "name", error) : fall_back_to_in_place(d);\n  }'),
    ('close_before_rename_ignored', 'src/destination.cc',
     '  error = ops->close(d->temp.file);\n  d->temp.file = kNoFile;\n  const char* step = "close";',
     '  ops->close(d->temp.file);\n  d->temp.file = kNoFile;\n  const char* step = "close";'),
    ('rename_result_ignored', 'src/destination.cc',
     '    error = is_new ? ops->link_new(&d->temp) : ops->replace(&d->temp);',
     '    (void)(is_new ? ops->link_new(&d->temp) : ops->replace(&d->temp));'),
    ('rename_removal_not_cancelled', 'src/destination.cc',
     '  if (error) ops->remove(d->temp.folder, d->temp.name.c_str());\n  cleanup_cancel_removal();',
     '  if (error) ops->remove(d->temp.folder, d->temp.name.c_str());'),
    ('rename_released_before_close', 'src/destination.cc',
     '  error = ops->close(d->temp.file);\n  d->temp.file = kNoFile;\n  const char* step = "close";',
     '  ops->release_interruptions();\n  ops->hold_interruptions();\n  error = ops->close(d->temp.file);\n  d->temp.file = kNoFile;\n  const char* step = "close";'),
    ('refused_rename_fails', 'src/destination.cc',
     '  if (reopened) return fail(d, "open again", reopened);\n  return fall_back_to_in_place(d);',
     '  return fail(d, step, error);'),
    ("commit_close_error_ignored", "src/destination.cc",
     "    if (error) ok = fail(d, \"close\", error);", ""),
    ("stream_gathered_not_written", "src/destination.cc",
     "        int error = gathered_write(d->gathered, d->ops, d->file, 0, d->gathered.size, false);",
     "        int error = 0;"),

    # --- src/cleanup.cc
    ("undo_forgets_removal", "src/cleanup.cc",
     "    registry.remove_ops->remove(registry.remove_folder, registry.remove_name);", ""),
    ("undo_forgets_cut", "src/cleanup.cc",
     "    registry.cut_ops->cut(registry.cut_file, registry.cut_size);", ""),
    ("removal_does_not_arm", "src/cleanup.cc",
     "  if (size >= sizeof registry.remove_name) return false;\n  interrupt_arm();",
     "  if (size >= sizeof registry.remove_name) return false;"),
    ("cut_back_does_not_arm", "src/cleanup.cc",
     "  registry.cuts = false;\n  interrupt_arm();", "  registry.cuts = false;"),

    # --- src/interrupt_posix.cc
    ('handler_does_not_undo', 'src/interrupt_posix.cc',
     'static void on_signal(int sig, siginfo_t* info, void*) {\n  cleanup_undo();',
     'static void on_signal(int sig, siginfo_t* info, void*) {'),
    ("handler_does_not_raise", "src/interrupt_posix.cc",
     "  signal(sig, SIG_DFL);\n  // Blocked", "  return;\n  // Blocked"),
    ("handler_exits_instead", "src/interrupt_posix.cc",
     "  signal(sig, SIG_DFL);\n  // Blocked", "  _exit(1);\n  // Blocked"),
    ("table_fault_silent", "src/interrupt_posix.cc",
     "    write_all(STDOUT_FILENO, state.table_fault_message, state.table_fault_size);\n", ""),
    ("ignored_signal_handled", "src/interrupt_posix.cc",
     "    sigaction(sig, &before, nullptr);", ""),
    ("hold_blocks_nothing", "src/interrupt_posix.cc",
     "  sigprocmask(SIG_BLOCK, &all, &state.held_before);",
     "  sigprocmask(SIG_BLOCK, nullptr, &state.held_before);"),
    ("release_keeps_blocked", "src/interrupt_posix.cc",
     "  sigprocmask(SIG_SETMASK, &state.held_before, nullptr);", ""),
] + [
    ("signal_left_out_" + name.lower(), "src/interrupt_posix.cc",
     "    %s,\n" % name, "")
    for name in ("SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGFPE",
                 "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGALRM", "SIGTERM", "SIGXCPU",
                 "SIGVTALRM", "SIGPROF", "SIGSYS", "SIGSTKFLT", "SIGPOLL", "SIGPWR")
] + [
    ("realtime_signals_left_out", "src/interrupt_posix.cc",
     "  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);", ""),
    ("last_realtime_signal_left_out", "src/interrupt_posix.cc",
     "  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);",
     "  for (int sig = SIGRTMIN; sig < SIGRTMAX; ++sig) install(sig);"),

    # --- the loader: the size check, character devices, short reads
    ('table_size_not_checked', 'src/source_posix.cc',
     'st.st_ino == was.st_ino && st.st_size == was.st_size &&',
     'st.st_ino == was.st_ino &&'),
    ('table_growth_not_checked', 'src/source_posix.cc',
     'st.st_ino == was.st_ino && st.st_size == was.st_size &&',
     'st.st_ino == was.st_ino && st.st_size >= was.st_size &&'),
    ("table_check_unused", "src/writer.cc",
     "bool unchanged = (fault < 0 && !written) || loaded_table_unchanged();",
     "bool unchanged = true;"),
    ("character_device_measured", "src/source_posix.cc",
     "  if (S_ISCHR(st.st_mode)) return kSourceStream;\n", ""),
    ("loader_short_read_accepted", "src/loader.cc",
     "if (block && read_into(fd, block, length) != length) {",
     "if (block && read_into(fd, block, length) < 0) {"),
    ("loader_read_error_is_end", "src/loader.cc",
     "    if (n < 0) return -1;\n    if (n == 0) break;", "    if (n <= 0) break;"),

    # --- the writer: memory running out
    ("no_new_handler", "src/writer.cc",
     "  std::set_new_handler(on_out_of_memory);\n", ""),
    ("out_of_memory_keeps_file", "src/writer.cc",
     "  destination_abort(in_progress.destination);\n  console_release();", "  console_release();"),
    ("gather_failure_ignored", "src/gathered.cc",
     "      if (!block) return error_no_memory();",
     "      if (!block) return 0;"),
]

# Across the rest of src/: the table format, the kernels, the console, the
# command line, the exit status, the kernel selection. A fault may change
# several places at once: then its text is a list of (old, new) pairs.
FAULTS += [
    # --- src/scanner.cc: row ends, line breaks, dummy numbers, the last rows
    ("row_end_one_past", "src/scanner.cc",
     "size_t id_end = id_start + static_cast<size_t>(lowest_bit(window));",
     "size_t id_end = id_start + static_cast<size_t>(lowest_bit(window)) + 1;"),
    ("long_row_end_one_short", "src/scanner.cc",
     "walk->at + static_cast<size_t>(lowest_bit(walk->here.stops)));",
     "walk->at + static_cast<size_t>(lowest_bit(walk->here.stops)) - 1);"),
    ("entry_crlf_as_lf", "src/scanner.cc",
     [('static const char kEntryEnd[] = ",\\r\\n";', 'static const char kEntryEnd[] = ",\\n";'),
      ('static const char kPaddedEnd[4] = ",\\r\\n";', 'static const char kPaddedEnd[4] = ",\\n";')]),
    ("closing_crlf_as_lf", "src/scanner.cc",
     'static const char kClosing[] = "  TEXTSTR_MAX\\r\\n};\\r\\n";',
     'static const char kClosing[] = "  TEXTSTR_MAX\\r\\n};\\n";'),
    ("listing_crlf_as_lf", "src/scanner.cc",
     'static_cast<size_t>(out->table_end - id), "\\r\\n", 2);',
     'static_cast<size_t>(out->table_end - id), "\\n", 1);'),
    ("dummy_counter_skips_a_hundred", "src/scanner.cc",
     "line->carry_number = 100 * (hundreds + 1);", "line->carry_number = 100 * (hundreds + 2);"),
    ("dummy_counter_skips_one_place", "src/scanner.cc",
     'kOnePlacePairs[] = "Y0Y1Y2Y3Y4Y5Y6Y7Y8Y9";', 'kOnePlacePairs[] = "Y0Y1Y2Y3Y5Y6Y7Y8Y9Y9";'),
    ("dummy_counter_carries_early", "src/scanner.cc",
     "    line->pair_count = 100;", "    line->pair_count = 99;"),
    ("last_block_rows_dropped", "src/scanner.cc",
     "    if (walk->size - walk->at <= 64) return kChunkTableEnd;",
     "    if (walk->size - walk->at <= 128) return kChunkTableEnd;"),
    ("last_long_row_dropped", "src/scanner.cc",
     "      put_entry<false, kListing>(cursor, out, *walk, id_start, walk->size);\n      return false;",
     "      return false;"),
    ("padding_not_a_line_break", "src/scanner.cc",
     "memset(padded + rest, '\\n', 64 - rest);", "memset(padded + rest, 'x', 64 - rest);"),
    ("break_carry_from_wrong_bit", "src/scanner.cc",
     "*ends_in_break = found.breaks >> 63;", "*ends_in_break = (found.breaks >> 62) & 1;"),
    ("unchecked_room_too_small", "src/scanner.cc",
     "static const size_t kUncheckedEntryMost = 80;", "static const size_t kUncheckedEntryMost = 40;"),
    ("unchecked_long_copy_cut", "src/scanner.cc",
     "        if (id_size > kMove) memcpy(at + kEntryPrefixSize + kMove, id + kMove, kMove);", ""),
    # --- src/block_masks.h: a wrong bit in each kernel
    ("avx2_tab_not_a_stop", "src/block_masks.h",
     "5, 1, 1, 1, 1, 1, 1, 1, 1, 1, kBreakLF, 27, 27, kBreakCR, 27, 19,  //",
     "5, 1, 1, 1, 1, 1, 1, 1, 1, 0, kBreakLF, 27, 27, kBreakCR, 27, 19,  //"),
    ("avx2_cr_not_a_break", "src/block_masks.h",
     "  const char kBreakCR = static_cast<char>(0x9b);",
     "  const char kBreakCR = static_cast<char>(0x1b);"),
    ("sse2_underscore_a_stop", "src/block_masks.h",
     "_mm_cmpeq_epi8(v, _mm_set1_epi8('_'));", "_mm_cmpeq_epi8(v, _mm_set1_epi8('-'));"),
    ("plain_byte_bits_wrong", "src/block_masks.h",
     "return ((high_bits >> 7) * 0x0102040810204080ULL) >> 56;",
     "return ((high_bits >> 7) * 0x0102040810204081ULL) >> 56;"),
    ("plain_underscore_a_stop", "src/block_masks.h",
     "zero_bytes(x ^ (kOnes * '_'))", "zero_bytes(x ^ (kOnes * '-'))"),
    ("avx512_high_bytes_looked_up", "src/block_masks.h",
     "  __mmask64 ascii = _mm512_cmpge_epi8_mask(bytes, _mm512_setzero_si512());",
     "  __mmask64 ascii = ~0ULL;"),
    ("avx512_underscore_a_stop", "src/block_masks.h",
     "    bool name = digit || letter || c == '_';", "    bool name = digit || letter;"),
    # --- src/cpu.cc, src/scanner.cc: which kernel runs
    ("avx512_taken_for_missing", "src/cpu.cc",
     "  return cpu_has_avx2() && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&",
     "  return false && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&"),
    ("avx2_taken_for_missing", "src/cpu.cc",
     "  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);",
     "  return false;"),
    ("avx2_checked_as_avx", "src/cpu.cc",
     "  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);",
     "  return CPU_FEATURE_ACTIVE(AVX);"),
    ("best_kernel_not_the_last", "src/scanner.cc",
     "for (int k = kScanPlain; k < kScanKernelCount; ++k) {",
     "for (int k = kScanPlain; k < kScanKernelCount - 1; ++k) {"),
    # --- src/decimal.h, src/console.cc: listing numbers, line breaks on the console
    ("listing_number_carry_wrong", "src/decimal.h",
     "while (place > first && text[place - 1] == '9') text[--place] = '0';",
     "while (place > first + 1 && text[place - 1] == '9') text[--place] = '0';"),
    ("console_crlf_as_lf", "src/console.cc",
     'sink_put(out, "\\r\\n", 2);', 'sink_put(out, "\\n", 1);'),
    ("console_flush_failure_ignored", "src/tambril.cc",
     "if (!console_flush()) status = 1;", "console_flush();"),
    # --- src/tambril.cc, src/platform_posix.cc: the command line and the exit status
    ("slash_path_rule_inverted", "src/platform_posix.cc",
     "const bool kSlashStartsPaths = true;", "const bool kSlashStartsPaths = false;"),
    ("unknown_option_status_0", "src/tambril.cc",
     '      console_print("** Unknown Option **\\n");\n      print_usage();\n      return 1;',
     '      console_print("** Unknown Option **\\n");\n      print_usage();\n      return 0;'),
    ("missing_table_status_0", "src/tambril.cc",
     '    console_print("tab-separated file %s not found\\n", source_path);\n    return 1;',
     '    console_print("tab-separated file %s not found\\n", source_path);\n    return 0;'),
    ("write_problem_status_0", "src/writer.cc",
     '  if (!written) {\n    console_print("File writing problem %s\\n", destination_path);\n    return 1;',
     '  if (!written) {\n    console_print("File writing problem %s\\n", destination_path);\n    return 0;'),
    ("option_case_sensitive", "src/tambril.cc",
     "    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');\n", ""),
    # --- src/file_ops_posix.cc: an owner not kept, and nothing to notice it
    ("owner_not_kept", "src/file_ops_posix.cc",
     [("  if ((new_st.st_uid != old_st.st_uid || new_st.st_gid != old_st.st_gid) &&\n"
       "      fchown(new_fd, old_st.st_uid, old_st.st_gid) != 0) {",
       "  if (false) {"),
      ("  if (new_st.st_uid != old_st.st_uid || new_st.st_gid != old_st.st_gid ||\n"
       "      (new_st.st_mode & kCompared)",
       "  if ((new_st.st_mode & kCompared)")]),
    ("group_not_kept", "src/file_ops_posix.cc",
     [("fchown(new_fd, old_st.st_uid, old_st.st_gid) != 0) {",
       "fchown(new_fd, old_st.st_uid, new_st.st_gid) != 0) {"),
      ("  if (new_st.st_uid != old_st.st_uid || new_st.st_gid != old_st.st_gid ||\n"
       "      (new_st.st_mode & kCompared)",
       "  if (new_st.st_uid != old_st.st_uid ||\n      (new_st.st_mode & kCompared)")]),
    # --- the start-up: a handler installed where nothing is to undo
    ("handlers_armed_at_start", "src/platform_posix.cc",
     [('#include "platform.h"\n', '#include "interrupt.h"\n#include "platform.h"\n'),
      ("  reserve_standard_descriptors();\n",
       "  reserve_standard_descriptors();\n  interrupt_arm();\n")]),
    # --- src/destination.cc: standard output gathered whole again
    ("stdout_gathered_without_listing", "src/destination.cc",
     [("      ops->close(file);\n      d->mode = kDestinationStdout;\n      d->gathers = listing_first || stdout_is_table(ops, table_path, out);",
       "      ops->close(file);\n      d->mode = kDestinationStdout;\n      d->gathers = true;")]),
    # --- src/destination.cc: standard output streamed, its pipe, its failures
    ("stdout_pipe_not_widened", "src/destination.cc",
     "      ops->widen_pipe(file);\n      ops->close(file);", "      ops->close(file);"),
    ("stdout_stream_write_error_ignored", "src/destination.cc",
     'return console_write_header(data, size) || fail(d, "write", 0);',
     'return console_write_header(data, size) || true;'),
    ("stdout_gathered_write_error_ignored", "src/destination.cc",
     'if (!console_write_header(gather_block_bytes(block), block->used)) return fail(d, "write", 0);',
     'console_write_header(gather_block_bytes(block), block->used);'),
    ("listing_not_held_for_the_table", "src/loader.cc", "    console_hold();\n", ""),
    ("open_line_after_cr_ended_with_crlf", "src/console.cc",
     "last == '\\r' ? 1 : 2", "2"),
    # --- src/cpu.cc, src/scanner.cc: SSE2 taken for missing; a short copy past the table
    ("sse2_taken_for_missing", "src/cpu.cc", "  return CPU_FEATURE_ACTIVE(SSE2);", "  return false;"),
    ("short_copy_past_the_table", "src/scanner.cc",
     "if (size <= kShortIdentifier && readable >= kShortIdentifier) {",
     "if (size <= kShortIdentifier) {"),
    # --- src/destination.cc: streamed onto the table it scans
    ("stdout_table_not_held_back", "src/destination.cc",
     "  return table_path && ops->identify_path(table_path, &table) == 0 && same_file(table, out);",
     "  (void)ops;\n  (void)table_path;\n  (void)out;\n  (void)table;\n  return false;"),
]

# Every in-process and command-line test but the slow one.
DEFAULT_TESTS = (r"^(Scanner|Destination|LoadTableFile|Sink|CommandLine|PosixCommandLine|"
                 r"RandomCommandLines|ConcurrentRuns|Faults|FaultsAsAnotherUser)[./]")


def changes_of(fault):
    """The (old, new) pairs of a fault."""
    _, _, old, *new = fault
    return old if isinstance(old, list) else [(old, new[0])]

# A /dev of its own: the devices the tests use, the links to /proc.
PRIVATE_DEV = (
    "mount -t tmpfs -o mode=755 none /dev && "
    "mknod -m 666 /dev/null c 1 3 && mknod -m 666 /dev/zero c 1 5 && "
    "mknod -m 666 /dev/full c 1 7 && mknod -m 666 /dev/random c 1 8 && "
    "mknod -m 666 /dev/urandom c 1 9 && mknod -m 666 /dev/tty c 5 0 && "
    "ln -s /proc/self/fd /dev/fd && ln -s /proc/self/fd/0 /dev/stdin && "
    "ln -s /proc/self/fd/1 /dev/stdout && ln -s /proc/self/fd/2 /dev/stderr && "
    "mkdir /dev/shm /dev/pts && exec \"$0\" \"$@\"")


def copy_sources(scratch):
    ignore = shutil.ignore_patterns(".git", "build*", ".old", ".scratch", "__pycache__")
    shutil.copytree(ROOT, scratch, ignore=ignore, symlinks=True, dirs_exist_ok=True)


def run(command, cwd=None, timeout=None, env=None):
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True, env=env)
    try:
        out, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
        return None, out.decode(errors="replace")
    return process.returncode, out.decode(errors="replace")


def build(scratch, jobs):
    status, out = run(["cmake", "--build", "build", "--parallel", str(jobs), "--target", "tambril",
                       "unit_tests", "cli_tests"], cwd=scratch)
    return status == 0, out


def failed_names(out, status):
    """The tests that a ctest run names as failed."""
    # Skipped tests are listed too, in a section of their own before this one.
    failures = out.split("The following tests FAILED:")[-1] if "tests FAILED" in out else ""
    # A parameterised case is named "Suite/Case.Name/param  # GetParam() = ...".
    failed = re.findall(r"^\s*\d+ - (\S+).* \([^()]*\)\s*$", failures, re.M)
    if status != 0 and not failed:
        return ["(ctest failed: %s)" % out.strip().splitlines()[-1:]]
    return failed


def print_report(rows):
    """rows: (fault, file, tests that failed or "NONE")."""
    print()
    print("| fault | file | tests that failed |")
    print("|---|---|---|")
    for name, path, result in rows:
        print("| %s | %s | %s |" % (name, path, result))
    missed = [name for name, _, result in rows if result == "NONE"]
    print("\n%d faults, %d caught by no test%s" % (len(rows), len(missed),
                                                   (": " + ", ".join(missed)) if missed else ""))


def failed_tests(scratch, tests, jobs, timeout):
    command = ["unshare", "--mount", "sh", "-c", PRIVATE_DEV, "ctest", "--test-dir", "build",
               "-R", tests, "-E", "^windows:", "--parallel", str(jobs), "--timeout", "300"]
    status, out = run(command, cwd=scratch, timeout=timeout)
    if status is None:
        return ["(timed out)"]
    return failed_names(out, status)


def parse_options(doc, all_faults, tests=None, timeout=None):
    """The options every fault script takes, and the faults they choose:
    (options, faults), or (options, None) for a name that is no fault."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="*", help="names of the faults to plant")
    parser.add_argument("--list", action="store_true", help="list the faults and stop")
    if tests is not None:
        parser.add_argument("--tests", default=tests, help="ctest -R regular expression")
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 2, 8))
    if timeout is not None:
        parser.add_argument("--timeout", type=int, default=timeout,
                            help="seconds for one test run")
    parser.add_argument("--keep", help="scratch folder to use and keep")
    args = parser.parse_args()
    faults = [f for f in all_faults if not args.only or f[0] in args.only]
    if args.only and len(faults) != len(args.only):
        print("unknown faults:", sorted(set(args.only) - {f[0] for f in faults}))
        return args, None
    return args, faults


def main():
    args, faults = parse_options(__doc__, FAULTS, tests=DEFAULT_TESTS, timeout=1200)
    if faults is None:
        return 2
    if args.list:
        for fault in faults:
            print("%-45s %s" % (fault[0], fault[1]))
        return 0
    if os.geteuid() != 0:
        print("run as root: the tests of users, mounts and a private /dev need it")
        return 2

    scratch = args.keep or tempfile.mkdtemp(prefix="tambril-faults-")
    if not os.path.exists(os.path.join(scratch, "CMakeLists.txt")):
        copy_sources(scratch)
    # Each change of a fault must apply to the sources as they are, exactly once.
    for fault in faults:
        for old, _ in changes_of(fault):
            count = open(os.path.join(scratch, fault[1])).read().count(old)
            if count != 1:
                print("fault %s: its text is found %d times in %s" % (fault[0], count, fault[1]))
                return 2
    status, out = run(["cmake", "-S", ".", "-B", "build", "-DTAMBRIL_BUILD_BENCHMARKS=OFF",
                       "-DTAMBRIL_INSTALL=OFF"], cwd=scratch)
    if status != 0:
        print(out)
        return 1
    ok, out = build(scratch, args.jobs)
    if not ok:
        print(out)
        return 1
    baseline = failed_tests(scratch, args.tests, args.jobs, args.timeout)
    if baseline:
        print("the tests fail without a fault:", baseline)
        return 1

    rows = []
    for fault in faults:
        name, path = fault[0], fault[1]
        source = os.path.join(scratch, path)
        original = open(source).read()
        started = time.time()
        try:
            planted = original
            for old, new in changes_of(fault):
                planted = planted.replace(old, new, 1)
            with open(source, "w") as out_file:
                out_file.write(planted)
            ok, out = build(scratch, args.jobs)
            caught = failed_tests(scratch, args.tests, args.jobs, args.timeout) if ok else None
        finally:
            with open(source, "w") as out_file:
                out_file.write(original)
        result = "(does not build)" if caught is None else ", ".join(caught) or "NONE"
        rows.append((name, path, result))
        print("%-45s %-24s %s  [%ds]" % (name, path, result, time.time() - started), flush=True)
    build(scratch, args.jobs)

    print_report(rows)
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
