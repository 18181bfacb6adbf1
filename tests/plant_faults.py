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
    python3 tests/plant_faults.py --only lock_skipped cut_ignored
    python3 tests/plant_faults.py --tests '^Faults\\.' --jobs 8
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
     "int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);",
     "int fd = open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);"),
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
    ("create_temp_unnamed_without_proc", "src/file_ops_posix.cc",
     "return access(\"/proc/self/fd\", X_OK) == 0;", "return true;"),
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
     "    if (flock(fd_of(file), LOCK_EX) == 0) return 0;", "    return 0;"),
    ("lock_error_is_success", "src/file_ops_posix.cc",
     "    return errno;\n  }\n}", "    return 0;\n  }\n}"),
    ("close_error_ignored", "src/file_ops_posix.cc",
     "return close(fd_of(file)) == 0 || errno == EINTR ? 0 : errno;",
     "close(fd_of(file));\n  return 0;"),

    # --- src/destination.cc, each step
    ("inplace_old_bytes_first", "src/destination.cc",
     "  if (size > old_size) {\n    cleanup_register_cut_back(ops, file, old_size);",
     "  if (size > old_size && write_gathered(d, file, 0, old_size) == 0) {\n"
     "    cleanup_register_cut_back(ops, file, old_size);"),
    ("inplace_no_cut_back_on_failure", "src/destination.cc",
     "      ops->cut(file, old_size);\n      cleanup_cancel_cut_back();",
     "      cleanup_cancel_cut_back();"),
    ("inplace_cut_back_not_registered", "src/destination.cc",
     "    cleanup_register_cut_back(ops, file, old_size);\n", ""),
    ("inplace_cut_back_not_cancelled", "src/destination.cc",
     "    error = ops->cut(file, size);\n  }\n  cleanup_cancel_cut_back();",
     "    error = ops->cut(file, size);\n  }"),
    ("inplace_not_held", "src/destination.cc",
     "  ops->hold_interruptions();\n  const char* step = \"overwrite\";",
     "  const char* step = \"overwrite\";"),
    ("inplace_not_released", "src/destination.cc",
     "  cleanup_cancel_cut_back();\n  ops->release_interruptions();\n  return error ? fail(d, step, error) : true;",
     "  cleanup_cancel_cut_back();\n  return error ? fail(d, step, error) : true;"),
    ("inplace_shrink_not_cut", "src/destination.cc",
     "    error = ops->cut(file, size);\n  }", "  }"),
    ("inplace_lock_unchecked", "src/destination.cc",
     "  int error = ops->lock(file);\n  if (error) return fail(d, \"lock\", error);",
     "  int error = ops->lock(file);"),
    ("inplace_lock_skipped", "src/destination.cc",
     "  int error = ops->lock(file);\n  if (error) return fail(d, \"lock\", error);",
     "  int error = 0;"),
    ("inplace_size_from_open", "src/destination.cc",
     "  int64_t old_size = now.size;", "  int64_t old_size = d->identity.size;"),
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
     "if (d->identity.links > 1 || !make_temp(d, file)) {", "if (!make_temp(d, file)) {"),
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
    ("created_not_removed_on_failure", "src/destination.cc",
     "  if (remove) d->ops->remove(kNoFile, d->target.c_str());", "  (void)remove;"),
    ("empty_name_opened", "src/destination.cc",
     "  if (!*path) return fail(d, \"open\", error_bad_name());\n", ""),
    ("stdout_identity_unchecked", "src/destination.cc",
     "    if (have_stdout && same_file(d->identity, out)) {", "    if (false) {"),
    ("stdout_unopenable_not_checked", "src/destination.cc",
     "      if (!have_stdout || ops->identify_path(path, &named) != 0 || !same_file(named, out)) {",
     "      if (true) {"),
    ("stdout_not_gathered", "src/destination.cc",
     "      d->mode = kDestinationStdout;\n      d->gathers = listing_first;\n      return true;\n    }\n    if (d->identity.kind",
     "      d->mode = kDestinationStdout;\n      d->gathers = false;\n      return true;\n    }\n    if (d->identity.kind"),
    ("new_close_failure_keeps_name", "src/destination.cc",
     "      ops->remove(d->temp.folder, d->temp.target.c_str());\n      return fail(d, \"close\", error);",
     "      return fail(d, \"close\", error);"),
    ("name_not_held", "src/destination.cc",
     "    ops->hold_interruptions();\n    int error = ops->name_temp(&d->temp);",
     "    int error = ops->name_temp(&d->temp);"),
    ("name_removal_not_registered", "src/destination.cc",
     "    if (!error && !cleanup_register_removal(ops, d->temp.folder, d->temp.name.c_str())) {",
     "    if (false) {"),
    ("close_before_rename_ignored", "src/destination.cc",
     "  d->temp.file = kNoFile;\n  if (error) return fail(d, \"close\", error);\n  ops->hold_interruptions();",
     "  d->temp.file = kNoFile;\n  ops->hold_interruptions();"),
    ("rename_result_ignored", "src/destination.cc",
     "  if (!error) return true;\n  return is_new ? fail(d, step, error) : replace_in_place(d);",
     "  return true;"),
    ("rename_removal_not_cancelled", "src/destination.cc",
     "  if (!error) {\n    cleanup_cancel_removal();\n    d->temp.name.clear();",
     "  if (!error) {\n    d->temp.name.clear();"),
    ("rename_not_held", "src/destination.cc",
     "  ops->hold_interruptions();\n  const char* step = is_new ? \"link\" : \"rename\";",
     "  const char* step = is_new ? \"link\" : \"rename\";"),
    ("refused_rename_fails", "src/destination.cc",
     "  return is_new ? fail(d, step, error) : replace_in_place(d);",
     "  return fail(d, step, error);"),
    ("commit_close_error_ignored", "src/destination.cc",
     "    if (error) ok = fail(d, \"close\", error);", ""),
    ("stream_gathered_not_written", "src/destination.cc",
     "        int error = write_gathered(d, d->file, 0, d->gathered.size, false);",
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
    ("handler_does_not_undo", "src/interrupt_posix.cc",
     "static void on_signal(int sig) {\n  cleanup_undo();", "static void on_signal(int sig) {"),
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
    ("table_size_not_checked", "src/source_posix.cc",
     "return mapped.fd < 0 || (fstat(mapped.fd, &st) == 0 && st.st_size == mapped.size);",
     "(void)st;\n  return true;"),
    ("table_growth_not_checked", "src/source_posix.cc",
     "st.st_size == mapped.size);", "st.st_size >= mapped.size);"),
    ("table_check_unused", "src/writer.cc",
     "if (written && !loaded_table_unchanged()) {", "if (false) {"),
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
     "  destination_abort(in_progress.destination);\n  console_print", "  console_print"),
    ("gather_failure_ignored", "src/destination.cc",
     "      if (!block) return fail(d, \"gather\", error_no_memory());",
     "      if (!block) return true;"),
]

# The tests that can see a fault in the destination: every in-process and
# command-line test but the scanner's and the slow one.
DEFAULT_TESTS = (r"^(Destination|LoadTableFile|Sink|CommandLine|PosixCommandLine|"
                 r"RandomCommandLines|ConcurrentRuns|Faults|FaultsAsAnotherUser)\.")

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
    shutil.copytree(ROOT, scratch, ignore=ignore, symlinks=True)


def run(command, cwd=None, timeout=None):
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               start_new_session=True)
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


def failed_tests(scratch, tests, jobs, timeout):
    command = ["unshare", "--mount", "sh", "-c", PRIVATE_DEV, "ctest", "--test-dir", "build",
               "-R", tests, "-E", "^windows:", "--parallel", str(jobs), "--timeout", "300"]
    status, out = run(command, cwd=scratch, timeout=timeout)
    if status is None:
        return ["(timed out)"]
    # Skipped tests are listed too, in a section of their own before this one.
    failures = out.split("The following tests FAILED:")[-1] if "tests FAILED" in out else ""
    failed = re.findall(r"^\s*\d+ - (\S+) \(", failures, re.M)
    if status != 0 and not failed:
        return ["(ctest failed: %s)" % out.strip().splitlines()[-1:]]
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", nargs="*", help="names of the faults to plant")
    parser.add_argument("--list", action="store_true", help="list the faults and stop")
    parser.add_argument("--tests", default=DEFAULT_TESTS, help="ctest -R regular expression")
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 2, 8))
    parser.add_argument("--timeout", type=int, default=1200, help="seconds for one test run")
    parser.add_argument("--keep", help="scratch folder to use and keep")
    args = parser.parse_args()

    faults = [f for f in FAULTS if not args.only or f[0] in args.only]
    if args.list:
        for name, path, _, _ in faults:
            print("%-45s %s" % (name, path))
        return 0
    if args.only and len(faults) != len(args.only):
        print("unknown faults:", sorted(set(args.only) - {f[0] for f in faults}))
        return 2
    if os.geteuid() != 0:
        print("run as root: the tests of users, mounts and a private /dev need it")
        return 2

    scratch = args.keep or tempfile.mkdtemp(prefix="tambril-faults-")
    if not os.path.exists(os.path.join(scratch, "CMakeLists.txt")):
        copy_sources(scratch)
    # Each fault must apply to the sources as they are, exactly once.
    for name, path, old, _ in faults:
        count = open(os.path.join(scratch, path)).read().count(old)
        if count != 1:
            print("fault %s: its text is found %d times in %s" % (name, count, path))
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
    for name, path, old, new in faults:
        source = os.path.join(scratch, path)
        original = open(source).read()
        started = time.time()
        try:
            with open(source, "w") as out_file:
                out_file.write(original.replace(old, new, 1))
            ok, out = build(scratch, args.jobs)
            caught = failed_tests(scratch, args.tests, args.jobs, args.timeout) if ok else None
        finally:
            with open(source, "w") as out_file:
                out_file.write(original)
        result = "(does not build)" if caught is None else ", ".join(caught) or "NONE"
        rows.append((name, path, result))
        print("%-45s %-24s %s  [%ds]" % (name, path, result, time.time() - started), flush=True)
    build(scratch, args.jobs)

    print()
    print("| fault | file | tests that failed |")
    print("|---|---|---|")
    for name, path, result in rows:
        print("| %s | %s | %s |" % (name, path, result))
    missed = [name for name, _, result in rows if result == "NONE"]
    print("\n%d faults, %d caught by no test%s" % (len(rows), len(missed),
                                                   (": " + ", ".join(missed)) if missed else ""))
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
