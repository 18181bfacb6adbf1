#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the Windows sources, builds the
Windows program of the copy with MinGW-w64, runs the Windows tests against
it under Wine (the command-line ones, the checks of the program and its ZIP,
and the in-process ones of the Windows build) and prints which of them
failed. A fault that no test
notices is a gap in the tests (or code that does nothing).

The companion of plant_faults.py, which does the same for the POSIX side.
For people, not for CI: it takes about a minute a fault. Each fault is
applied to a copy of the sources in a scratch folder, never to the work
tree; the copy gets a Wine prefix and a Wine server of its own, which the
script ends when it is done.

    python3 tests/plant_faults_win32.py                # every fault
    python3 tests/plant_faults_win32.py --list
    python3 tests/plant_faults_win32.py --only retries_removed handler_not_held
    python3 tests/plant_faults_win32.py --tests '^windows:WindowsFaults\\.' --jobs 8
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_faults import copy_sources, failed_names, parse_options, print_report, run  # noqa: E402

FILE_OPS = "src/file_ops_win32.cc"
WIDE = "src/wide_win32.cc"
INTERRUPT = "src/interrupt_win32.cc"
PLATFORM = "src/platform_win32.cc"
SOURCE = "src/source_win32.cc"
DESTINATION = "src/destination.cc"

# name, then one or more (file, the text it replaces exactly once, the fault).
FAULTS = [
    # --- names and paths
    ("system_path_no_long_form", [
        (WIDE, "  if (size == 0 || size <= kShortPathMost) return path;",
         "  return path;")]),
    ("system_path_unc_as_drive", [
        (WIDE, "return L\"\\\\\\\\?\\\\UNC\\\\\" + full.substr(2);", "return L\"\\\\\\\\?\\\\\" + full;")]),
    ("system_path_relative_kept", [
        (WIDE, "  std::wstring full(size, L'\\0');\n  size = GetFullPathNameW(",
         "  if (path.size() < kShortPathMost) return L\"\\\\\\\\?\\\\\" + path;\n"
         "  std::wstring full(size, L'\\0');\n  size = GetFullPathNameW(")]),
    ("ansi_best_fit", [
        (WIDE, "CP_ACP, WC_NO_BEST_FIT_CHARS", "CP_ACP, 0")]),
    ("messages_in_utf8", [
        (PLATFORM, "*shown = ansi_from_utf8(path);", "*shown = path;")]),
    ("wmain_dropped_for_main", [
        ("src/main_win32.cc", "int wmain(int argc, wchar_t** wide_argv) {\n  std::vector<std::string> args;\n"
         "  for (int i = 0; i < argc; ++i) args.push_back(utf8_from_wide(wide_argv[i]));",
         "int main(int argc, char** ansi_argv) {\n  std::vector<std::string> args;\n"
         "  for (int i = 0; i < argc; ++i) args.push_back(ansi_argv[i]);"),
        ("CMakeLists.txt", "-static -municode LINKER:", "-static LINKER:")]),
    ("source_opened_by_short_name", [
        (SOURCE, "return _wopen(system_path(path).c_str(), _O_RDONLY | _O_BINARY);",
         "return _wopen(wide_from_utf8(path).c_str(), _O_RDONLY | _O_BINARY);")]),
    ("source_folder_by_short_name", [
        (SOURCE, "GetFileAttributesW(system_path(path).c_str());",
         "GetFileAttributesW(wide_from_utf8(path).c_str());")]),
    ("temp_by_short_name", [
        (FILE_OPS, "    HANDLE handle = CreateFileW(\n        system_path(path.c_str()).c_str(), GENERIC_READ",
         "    HANDLE handle = CreateFileW(\n        wide_from_utf8(path.c_str()).c_str(), GENERIC_READ")]),
    ("lone_surrogate_converted", [
        (WIDE, "    if (c >= 0xd800 && c <= 0xdfff) exact = false;\n", "")]),
    ("not_utf8_converted", [
        (WIDE, "      wide->push_back(static_cast<wchar_t>(0xfffd));\n      exact = false;",
         "      wide->push_back(static_cast<wchar_t>(0xfffd));")]),
    ("inexact_name_used", [
        (WIDE, "  if (!decode(utf8_path, &path)) return kRefusedName;", "  decode(utf8_path, &path);")]),

    # --- links
    ("resolve_skipped", [
        (FILE_OPS, "  if (!final_path) return 0;\n  HANDLE", "  if (final_path) return 0;\n  HANDLE")]),
    ("resolve_long_name_dropped", [
        (FILE_OPS, "  if (size >= name.size()) {\n    name.resize(size);",
         "  if (size >= name.size()) {\n    return 0;\n    name.resize(size);")]),

    # --- the console and standard output
    ("console_by_mode_only", [
        (FILE_OPS, "(GetConsoleMode(handle, &mode) || WriteConsoleW(handle, L\"\", 0, &written, nullptr));",
         "GetConsoleMode(handle, &mode);\n  (void)written;")]),
    ("console_never", [
        (FILE_OPS, "  return GetFileType(handle) == FILE_TYPE_CHAR &&\n         (GetConsoleMode",
         "  return false &&\n         (GetConsoleMode")]),
    ("console_not_gathered", [
        (DESTINATION, "d->gathers = listing_first && d->identity.kind == kFileConsole;",
         "d->gathers = false;")]),
    ("console_identity_unknown", [
        (FILE_OPS, "    identity->kind = kFileConsole;\n    identity->known = true;",
         "    identity->kind = kFileConsole;\n    identity->known = false;")]),
    ("stdout_identity_fails", [
        (FILE_OPS, "  return identify(ref_of(out), identity);\n}",
         "  (void)identity;\n  return ERROR_INVALID_HANDLE;\n}")]),
    ("stdout_without_volume_unknown", [
        (FILE_OPS, "  if (!GetFileInformationByHandle(handle, &info)) return identify_without_volume(handle, identity);",
         "  if (!GetFileInformationByHandle(handle, &info)) return last_error();")]),
    ("unknown_volume_matches_any_size", [
        ("src/file_ops.h", "(a.volume == b.volume || (unknown && a.size == b.size));",
         "(a.volume == b.volume || unknown);")]),
    ("console_names_as_ansi", [
        (PLATFORM, "bool stdout_writes_names() {\n  return stdout_is_console;",
         "bool stdout_writes_names() {\n  return false;")]),
    ("stdout_text_mode", [
        (PLATFORM, "  _setmode(1, _O_BINARY);\n", "")]),
    ("console_in_one_write", [
        (PLATFORM, "return stdout_is_console ? write_all(1, data, size, kConsoleChunk) : write_all(1, data, size);",
         "return write_all(1, data, size);")]),
    ("slash_rule_inverted", [
        (PLATFORM, "const bool kSlashStartsPaths = false;", "const bool kSlashStartsPaths = true;")]),
    ("any_open_error_is_missing", [
        (FILE_OPS, "*missing = error == ERROR_FILE_NOT_FOUND;", "*missing = true;")]),

    # --- holding, replacing, retrying
    ("target_in_use_always", [
        (FILE_OPS, "static bool target_in_use(const TempFile& temp, DWORD error) {\n",
         "static bool target_in_use(const TempFile& temp, DWORD error) {\n  return true;\n")]),
    ("target_in_use_never", [
        (FILE_OPS, "static bool target_in_use(const TempFile& temp, DWORD error) {\n",
         "static bool target_in_use(const TempFile& temp, DWORD error) {\n  return false;\n")]),
    ("retries_removed", [
        (FILE_OPS, "static const int kRetries = 10;", "static const int kRetries = 0;")]),
    ("retries_without_pause", [
        (FILE_OPS, "  Sleep(attempt < 8 ? (1u << attempt) : 250u);", "  (void)attempt;")]),
    ("open_not_retried", [
        (FILE_OPS, "    if (error != ERROR_SHARING_VIOLATION || attempt == kRetries) {",
         "    if (true) {")]),
    ("link_new_replaces", [
        (FILE_OPS, "  if (move(*temp, 0)) return 0;", "  if (move(*temp, MOVEFILE_REPLACE_EXISTING)) return 0;")]),
    ("link_new_wrong_error", [
        (FILE_OPS, "return error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : static_cast<int>(error);",
         "return static_cast<int>(error);")]),
    ("copy_carried_drops_attributes", [
        (FILE_OPS, "  if (!basic.attributes) return 0;", "  return 0;")]),
    ("read_only_written", [
        (FILE_OPS, "  if (is_read_only(name)) {", "  if ((false)) {")]),
    ("temp_not_doomed", [
        (FILE_OPS, "      int error = set_delete_disposition(handle, true);",
         "      int error = 0;")]),
    ("temp_not_kept", [
        (FILE_OPS, "    kept = set_delete_disposition(handle, false);", "    kept = 0;")]),
    ("copy_carried_hidden_only", [
        (FILE_OPS, "const DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |",
         "const DWORD kKept = FILE_ATTRIBUTE_HIDDEN |")]),
    ("old_file_held_while_replaced", [
        (DESTINATION, "  ops->close(file);\n  d->mode = kDestinationReplace;",
         "  d->mode = kDestinationReplace;")]),
    ("lock_does_nothing", [
        (FILE_OPS, "  return LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ? 0 : last_error();",
         "  (void)file;\n  (void)at;\n  return 0;")]),
    ("lock_on_first_byte", [
        (FILE_OPS, "OVERLAPPED at = at_offset(INT64_MAX - 1);", "OVERLAPPED at = at_offset(0);")]),
    ("cut_error_ignored", [
        (FILE_OPS, "  return ok ? 0 : last_error();\n}\n\nstatic void start_writeback",
         "  (void)ok;\n  return 0;\n}\n\nstatic void start_writeback")]),
    ("write_short_is_success", [
        (FILE_OPS, "    if (done == 0) return ERROR_WRITE_FAULT;\n    data += done;\n    size -= done;\n    if (offset",
         "    if (done == 0) return 0;\n    data += done;\n    size -= done;\n    if (offset")]),
    ("remove_does_nothing", [
        (FILE_OPS, "  return DeleteFileW(system_path(name).c_str()) ? 0 : last_error();",
         "  (void)name;\n  return 0;")]),

    # --- Ctrl-C
    ("handler_not_held", [
        (INTERRUPT, "static BOOL WINAPI on_console_event(DWORD) {\n  EnterCriticalSection(&state.hold);\n",
         "static BOOL WINAPI on_console_event(DWORD) {\n")]),
    ("handler_does_not_undo", [
        (INTERRUPT, "  EnterCriticalSection(&state.hold);\n  cleanup_undo();",
         "  EnterCriticalSection(&state.hold);")]),
    ("handler_keeps_running", [
        (INTERRUPT, "  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);\n  return FALSE;",
         "  LeaveCriticalSection(&state.hold);\n  return TRUE;")]),
    ("handler_leaves_it_to_the_default", [
        (INTERRUPT, "  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);\n", "")]),
    ("handler_not_installed", [
        (INTERRUPT, "  state.armed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;",
         "  state.armed = true;")]),
    ("handler_armed_late", [
        (PLATFORM, "  // From the start: Ctrl-C may come before there is anything to undo, and\n"
                   "  // the handler must already be there when there is.\n  interrupt_arm();\n", "")]),
    ("write_at_not_held", [
        (FILE_OPS, "    if (holds) interrupt_hold();\n    BOOL ok = WriteFile(", "    BOOL ok = WriteFile("),
        (FILE_OPS, "offset < 0 ? nullptr : &at);\n    if (holds) interrupt_release();",
         "offset < 0 ? nullptr : &at);")]),
    ("write_to_a_pipe_held", [
        (FILE_OPS, "  bool holds = type == FILE_TYPE_DISK;", "  bool holds = true;")]),
    ("cut_not_held", [
        (FILE_OPS, "  at.QuadPart = size;\n  interrupt_hold();", "  at.QuadPart = size;"),
        (FILE_OPS, "SetEndOfFile(handle_of(file));\n  interrupt_release();", "SetEndOfFile(handle_of(file));")]),
    ("temp_not_shared_for_deleting", [
        (FILE_OPS, "GENERIC_READ | GENERIC_WRITE | DELETE,\n        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,",
         "GENERIC_READ | GENERIC_WRITE | DELETE,\n        FILE_SHARE_READ, nullptr, CREATE_NEW,")]),
    ("reopened_temp_not_shared_for_deleting", [
        (FILE_OPS, "GENERIC_READ, kShareAll,\n                              nullptr, OPEN_EXISTING",
         "GENERIC_READ, FILE_SHARE_READ,\n                              nullptr, OPEN_EXISTING")]),
    ("created_not_shared_for_deleting", [
        (FILE_OPS, "GENERIC_WRITE,\n                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,",
         "GENERIC_WRITE,\n                              FILE_SHARE_READ, nullptr, CREATE_NEW,")]),

    # --- the program as it ships
    ("manifest_not_a_manifest", [
        ("src/tambril.rc.in", "1 24 \"", "1 RCDATA \"")]),
    ("manifest_requires_administrator", [
        ("src/tambril.manifest", "level=\"asInvoker\"", "level=\"highestAvailable\"")]),
    ("manifest_trust_in_namespace_xp_cannot_read", [
        ("src/tambril.manifest", "xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v2\"",
         "xmlns:ms_asmv2=\"urn:schemas-microsoft-com:asm.v3\"")]),
    ("manifest_supported_systems_dropped", [
        ("src/tambril.manifest", "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n", "")]),
    ("time_stamp_written", [
        ("CMakeLists.txt", "-static -municode LINKER:--no-insert-timestamp", "-static -municode LINKER:--insert-timestamp")]),
    ("zip_program_stripped_again", [
        ("cmake/TambrilPackaging.cmake", "  set(CPACK_STRIP_FILES OFF)", "  set(CPACK_STRIP_FILES ON)")]),
    ("zip_readme_lf", [
        ("cmake/TambrilInstall.cmake", "${PROJECT_BINARY_DIR}/README.txt @ONLY\n    NEWLINE_STYLE CRLF)",
         "${PROJECT_BINARY_DIR}/README.txt @ONLY\n    NEWLINE_STYLE LF)")]),
]

# Faults that no test here can show, and why: some change nothing a user
# can see, the others only what real Windows shows and Wine does not.
UNCATCHABLE = {
    "temp_by_short_name": "Wine opens long paths without the \\\\?\\ form; system_path is tested in-process",
    "source_opened_by_short_name": "as temp_by_short_name: only real Windows refuses the long path",
    "source_folder_by_short_name": "as temp_by_short_name: only real Windows refuses the long path",
    "resolve_long_name_dropped": "Wine names no final path past MAX_PATH at all; the fallback writes in place",
    "console_identity_unknown": "CON is then a console stream, gathered too: the same bytes in the same order",
    "console_not_gathered": "only seen when standard output reaches the same console through another "
                            "program, whose timing sets the order",
    "target_in_use_always": "a refusal that cannot pass fails all the same, 0.75 s later: timing only",
    "link_new_replaces": "a file made meanwhile is replaced either way (destination.cc retries as a replace)",
    "link_new_wrong_error": "Wine's MoveFileEx answers an existing name with ERROR_ALREADY_EXISTS",
    "write_short_is_success": "a disk write that succeeds with no byte written does not happen under Wine",
    "created_not_shared_for_deleting": "Wine deletes a file open without delete sharing all the same",
    "handler_armed_late": "registering anything to undo arms the handler; before that the default "
                          "handler ends the run the same way",
    "write_at_not_held": "a race of the handler thread against one write, too narrow to hit on purpose",
    "cut_not_held": "a race of the handler thread against one cut, too narrow to hit on purpose",
    "handler_not_held": "a race of the handler thread against the main one, too narrow to hit on purpose",
}

DEFAULT_TESTS = r"^windows:"
# The checks of the program itself and of the ZIP, in the Windows build.
PROGRAM_TESTS = r"^windows_(program|archive)$"


def build_exe(scratch, jobs, env):
    status, out = run(["cmake", "--build", "build-win", "--parallel", str(jobs), "--target",
                       "tambril", "hold_open", "launch"], cwd=scratch, env=env)
    if status == 0:
        status, out = run(["cmake", "--build", "build-win-tests", "--parallel", str(jobs),
                           "--target", "unit_tests"], cwd=scratch, env=env)
    return status == 0, out


def failed_tests(scratch, tests, jobs, timeout, env):
    status, out = run(["ctest", "--test-dir", "build", "-R", tests, "--parallel", str(jobs)],
                      cwd=scratch, timeout=timeout, env=env)
    if status is None:
        return ["(timed out)"]
    names = failed_names(out, status)
    status, out = run(["ctest", "--test-dir", "build-win", "-R", PROGRAM_TESTS], cwd=scratch,
                      timeout=timeout, env=env)
    names += ["(timed out)"] if status is None else failed_names(out, status)
    # The in-process tests of the Windows build (posix-thread runtime).
    status, out = run(["ctest", "--test-dir", "build-win-tests", "-L", "unit", "--parallel",
                       str(jobs)], cwd=scratch, timeout=timeout, env=env)
    return names + (["(timed out)"] if status is None else
                    ["win-tests:" + name for name in failed_names(out, status)])


def main():
    args, faults = parse_options(__doc__, FAULTS, tests=DEFAULT_TESTS, timeout=900)
    if faults is None:
        return 2
    if args.list:
        for name, edits in faults:
            print("%-40s %s" % (name, ", ".join(sorted({e[0] for e in edits}))))
        return 0

    scratch = args.keep or tempfile.mkdtemp(prefix="tambril-win-faults-")
    if not os.path.exists(os.path.join(scratch, "CMakeLists.txt")):
        copy_sources(scratch)
    # Each fault must apply to the sources as they are, exactly once.
    for name, edits in faults:
        for path, old, _ in edits:
            count = open(os.path.join(scratch, path)).read().count(old)
            if count != 1:
                print("fault %s: its text is found %d times in %s" % (name, count, path))
                return 2

    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.path.join(scratch, "wine"))
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    # The server stays in the background: it must not hold our pipes.
    subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=300)
    try:
        exe = os.path.join(scratch, "build-win", "tambril.exe")
        for command in (
                ["cmake", "-S", ".", "-B", "build-win",
                 "-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake",
                 "-DTAMBRIL_BUILD_BENCHMARKS=OFF"],
                ["cmake", "--build", "build-win", "--parallel", str(args.jobs)],
                ["cmake", "-S", ".", "-B", "build-win-tests",
                 "-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake",
                 "-DTAMBRIL_MINGW_THREADS=posix", "-DTAMBRIL_BUILD_BENCHMARKS=OFF"],
                ["cmake", "--build", "build-win-tests", "--parallel", str(args.jobs)],
                ["cmake", "-S", ".", "-B", "build", "-DTAMBRIL_BUILD_BENCHMARKS=OFF",
                 "-DTAMBRIL_INSTALL=OFF", "-DTAMBRIL_WINDOWS_EXE=" + exe],
                ["cmake", "--build", "build", "--parallel", str(args.jobs), "--target",
                 "cli_tests", "slow_tests"]):
            status, out = run(command, cwd=scratch, env=env)
            if status != 0:
                print(out)
                return 1
        baseline = failed_tests(scratch, args.tests, args.jobs, args.timeout, env)
        if baseline:
            print("the tests fail without a fault:", baseline)
            return 1

        rows = []
        for name, edits in faults:
            originals = {}
            started = time.time()
            try:
                for path, old, new in edits:
                    source = os.path.join(scratch, path)
                    originals.setdefault(path, open(source).read())
                    text = open(source).read()
                    with open(source, "w") as out_file:
                        out_file.write(text.replace(old, new, 1))
                ok, out = build_exe(scratch, args.jobs, env)
                caught = failed_tests(scratch, args.tests, args.jobs, args.timeout,
                                      env) if ok else None
            finally:
                for path, text in originals.items():
                    with open(os.path.join(scratch, path), "w") as out_file:
                        out_file.write(text)
            result = "(does not build)" if caught is None else ", ".join(caught) or "NONE"
            rows.append((name, ", ".join(sorted({e[0] for e in edits})), result))
            print("%-40s %s  [%ds]" % (name, result, time.time() - started), flush=True)
        build_exe(scratch, args.jobs, env)
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    print_report(rows)
    known = [name for name, _, result in rows if result == "NONE" and name in UNCATCHABLE]
    for name in known:
        print("  %s: %s" % (name, UNCATCHABLE[name]))
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
