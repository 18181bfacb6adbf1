#!/usr/bin/env python3
"""Plants one fault at a time in a copy of the build files (CMakeLists.txt,
cmake/, tests/CMakeLists.txt) and of what only the MSVC-mode build compiles
(the _MSC_VER branches of src/cpu.h and src/cpu.cc), configures and builds
the copy again, runs the CMake-script tests and prints which of them failed. A fault that no test
notices is a gap in the tests. tests/plant_faults.py does the same for src/.

For people, not for CI: a fault takes half a minute to two minutes. The
copy is a git repository of its own (the source-archive checks need one),
with MinGW-w64 and MSVC-mode (clang-cl) builds beside the native one where
those compilers are installed; faults in what they build run their checks
too.

    python3 tests/plant_cmake_faults.py                # every fault
    python3 tests/plant_cmake_faults.py --list
    python3 tests/plant_cmake_faults.py --only stamp_not_touched compare_removed
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plant_faults import copy_sources, parse_options, print_report, run  # noqa: E402

FUNCTIONS = "cmake/TambrilFunctions.cmake"
MSVC = "cmake/TambrilMsvc.cmake"
TESTS = "tests/CMakeLists.txt"

# name, file, the text it replaces (exactly once), the fault, the Windows
# builds whose checks can see it ("mingw", "msvc").
FAULTS = [
    # --- the rule: one run, a stamp, a compare, the header replaced whole
    ("stamp_not_touched", FUNCTIONS,
     '    list(APPEND steps && : > "${stamp}")', '', ()),
    ("compare_removed", FUNCTIONS,
     '&& cmp -s "${fresh}" "${raw}" || ${tool} "${table}" "${raw}" > /dev/null',
     '&& ${tool} "${table}" "${raw}" > /dev/null', ()),
    ("header_written_by_cp", FUNCTIONS,
     '|| ${tool} "${table}" "${raw}" > /dev/null\n      || ${tool} "${table}" "${raw}" || exit 1',
     '|| cp "${fresh}" "${raw}" || exit 1', ()),
    ("header_written_by_cmake_copy", FUNCTIONS,
     '|| ${tool} "${table}" "${raw}" > /dev/null\n      || ${tool} "${table}" "${raw}" || exit 1',
     '|| ${CMAKE_COMMAND} -E copy "${fresh}" "${raw}" || exit 1', ()),
    ("header_an_output_copied_into_every_target", FUNCTIONS,
     '    foreach(file IN LISTS made)\n      add_custom_command(OUTPUT "${file}" COMMENT "" VERBATIM)\n'
     '    endforeach()\n    set(byproducts)\n    set(header_depends ${made})\n  endif()\n'
     '  add_custom_command(\n    OUTPUT "${stamp}"\n    BYPRODUCTS ${byproducts} "${fresh}"',
     '    set(byproducts)\n  endif()\n  add_custom_command(\n    OUTPUT "${stamp}" ${made}\n'
     '    BYPRODUCTS ${byproducts} "${fresh}"',
     ()),
    ("deleted_header_not_made_again_by_make", FUNCTIONS,
     'DEPENDS "${table}" ${tool_depends} ${header_depends}', 'DEPENDS "${table}" ${tool_depends}',
     ()),
    ("windows_host_script_always_rewrites", FUNCTIONS,
     "  if(new STREQUAL old)\n    set(same ON)", "  if(FALSE)\n    set(same ON)", ()),
    ("windows_host_script_copies", FUNCTIONS,
     'execute_process(COMMAND "${TOOL}" "${TABLE}" "${RAW}" RESULT_VARIABLE status',
     'execute_process(COMMAND ${CMAKE_COMMAND} -E copy "${FRESH}" "${RAW}" RESULT_VARIABLE status',
     ()),
    ("users_in_other_folders_not_connected", FUNCTIONS,
     "  if(NOT deferred)\n", "  if(FALSE)\n", ()),
    ("missing_table_accepted", FUNCTIONS,
     '    if(NOT made_in)\n', "    if(FALSE)\n", ()),
    ("header_folder_not_made_again", FUNCTIONS,
     '    set(steps COMMAND test -d "${output_folder}" && test -d "${work_folder}"\n'
     '      || mkdir -p "${output_folder}" "${work_folder}" || exit 1 &&)',
     '    set(steps COMMAND)', ()),
    ("guarded_header_not_made_again", FUNCTIONS,
     '      list(APPEND steps && test -f "${wrapper}"', '      list(APPEND steps && true', ()),
    ("output_may_be_a_table", FUNCTIONS,
     "    if(at GREATER -1)\n      list(GET tables_spelt", "    if(FALSE)\n      list(GET tables_spelt",
     ()),
    ("table_may_be_another_calls_output", FUNCTIONS,
     '  list(FIND real_made_all "${real_table}" at)', "  set(at -1)", ()),
    ("expression_pieces_not_users", FUNCTIONS,
     '      if(depth GREATER 0 OR source MATCHES', '      if(source MATCHES', ()),
    ("callers_policies", FUNCTIONS, "cmake_policy(VERSION 3.20)\n", "", ()),
    ("file_sets_not_users", FUNCTIONS,
     "      foreach(sets ${kind}_SETS INTERFACE_${kind}_SETS)", "      foreach(sets)", ()),
    ("library_does_not_wait", FUNCTIONS,
     "    add_dependencies(${ARG_LIBRARY} ${owner})\n", "", ()),
    ("installed_tool_not_a_dependency", FUNCTIONS,
     "    set(${depends_var} $<TARGET_FILE:Tambril::tambril> PARENT_SCOPE)",
     '    set(${depends_var} "" PARENT_SCOPE)', ()),
    ("host_tool_target_only_not_its_file", FUNCTIONS,
     "set(${depends_var} ${tool} tambril_host PARENT_SCOPE)",
     "set(${depends_var} tambril_host PARENT_SCOPE)", ()),

    # --- the tool for the build machine in a cross subproject
    ("host_tool_gets_target_compilers", FUNCTIONS,
     "foreach(name CC CXX CFLAGS", "foreach(name CFLAGS", ()),
    ("host_tool_gets_toolchain_from_env", FUNCTIONS,
     "CPPFLAGS LDFLAGS CMAKE_TOOLCHAIN_FILE CMAKE_GENERATOR", "CPPFLAGS LDFLAGS CMAKE_GENERATOR", ()),
    ("host_tool_multi_config", FUNCTIONS,
     '  if(generator STREQUAL "Ninja Multi-Config")\n    set(generator Ninja)\n  endif()\n', "", ()),
    ("host_tool_built_every_time", FUNCTIONS,
     '    INSTALL_COMMAND "")', '    INSTALL_COMMAND ""\n    BUILD_ALWAYS ON)', ()),
    ("host_tool_ignores_source_changes", FUNCTIONS,
     "  ExternalProject_Add_StepDependencies(tambril_host build ${source_dir}/CMakeLists.txt ${sources})\n",
     "", ()),
    ("path_tool_version_not_checked", FUNCTIONS,
     "    if(found VERSION_EQUAL version)", "    if(TRUE)", ()),
    ("host_executable_not_checked", FUNCTIONS,
     "    if(NOT found)\n      message(FATAL_ERROR \"tambril_add_header: TAMBRIL_HOST_EXECUTABLE=",
     "    if(FALSE)\n      message(FATAL_ERROR \"tambril_add_header: TAMBRIL_HOST_EXECUTABLE=", ()),

    # --- the top-level file: what a subproject leaves alone, hardening
    ("hardening_in_subproject", "CMakeLists.txt",
     "if(TAMBRIL_TOP_LEVEL AND NOT WIN32 AND", "if(NOT WIN32 AND", ()),
    ("fortify_defined_again", "CMakeLists.txt",
     '  if(NOT given MATCHES "_FORTIFY_SOURCE")', "  if(TRUE)", ()),
    ("hardening_on_the_library_only", "CMakeLists.txt",
     "  target_link_libraries(tambril PRIVATE tambril_hardening)\n", "", ()),
    ("subproject_sets_build_type", "CMakeLists.txt",
     "if(TAMBRIL_TOP_LEVEL AND (NOT CMAKE_BUILD_TYPE", "if((NOT CMAKE_BUILD_TYPE", ()),
    ("subproject_installs", "CMakeLists.txt",
     '"Install the tool, its manual page and its CMake package" ${TAMBRIL_TOP_LEVEL})',
     '"Install the tool, its manual page and its CMake package" ON)', ()),
    ("subproject_builds_tests", "CMakeLists.txt",
     "else()\n  set(tambril_tests_default OFF)", "else()\n  set(tambril_tests_default ON)", ()),
    ("subproject_builds_benchmarks", "CMakeLists.txt",
     '"Build the benchmarks (needs Google Benchmark)" ${TAMBRIL_TOP_LEVEL})',
     '"Build the benchmarks (needs Google Benchmark)" ON)', ()),
    ("mingw_not_large_address_aware", "CMakeLists.txt",
     "    LINKER:--large-address-aware\n", "", ("mingw",)),

    # --- MSVC mode
    ("msvc_debug_by_default", "CMakeLists.txt",
     "if(NOT DEFINED CMAKE_BUILD_TYPE AND NOT DEFINED ENV{CMAKE_BUILD_TYPE})", "if(FALSE)", ("msvc",)),
    ("msvc_w4_dropped", MSVC, "set(TAMBRIL_WARNINGS /W4)", "set(TAMBRIL_WARNINGS)", ("msvc",)),
    ("msvc_wall_kept", MSVC, "set(TAMBRIL_WARNINGS /W4)", "list(APPEND TAMBRIL_WARNINGS /W4)",
     ("msvc",)),
    ("msvc_werror_without_wx", MSVC, "  list(APPEND TAMBRIL_WARNINGS /WX)\n", "", ("msvc",)),
    ("msvc_dll_runtime", MSVC, '"MultiThreaded$<$<CONFIG:Debug>:Debug>"',
     '"MultiThreaded$<$<CONFIG:Debug>:Debug>DLL"', ("msvc",)),
    ("msvc_parent_runtime_ignored", MSVC, "if(NOT DEFINED CMAKE_MSVC_RUNTIME_LIBRARY)", "if(TRUE)",
     ("msvc",)),
    ("msvc_old_policy_parent_gets_dll_runtime", MSVC, "\nif(NOT CMAKE_MSVC_RUNTIME_LIBRARY_DEFAULT)",
     "\nif(FALSE)", ()),
    ("msvc_old_policy_parent_runtime_ignored", MSVC,
     'set(tambril_runtime "${CMAKE_MSVC_RUNTIME_LIBRARY}")',
     'set(tambril_runtime "MultiThreaded$<$<CONFIG:Debug>:Debug>")', ()),
    ("msvc_no_aligned_new", "cmake/wine-msvc-shims/runtime.cmake",
     "\n    ${CMAKE_CURRENT_LIST_DIR}/runtime_aligned.cc)", ")", ()),
    ("msvc_not_large_address_aware", MSVC, "LINK_OPTIONS /LARGEADDRESSAWARE /SUBSYSTEM",
     "LINK_OPTIONS /SUBSYSTEM", ("msvc",)),
    ("msvc_subsystem_default", MSVC, " /SUBSYSTEM:CONSOLE,5.01)", ")", ("msvc",)),

    # --- MSVC mode's own branches in src/ and the shims, which only the
    # MSVC-mode build compiles (its checks: the kernels against the host's
    # processor flags, the scanner against the model, the program's imports)
    ("msvc_cpuid_avx2_bit_wrong", "src/cpu.cc", "((ebx >> 5) & 1)", "((ebx >> 4) & 1)", ("msvc",)),
    ("msvc_cpuid_sse2_missing", "src/cpu.cc", "  return (registers[3] >> 26) & 1;",
     "  return false;", ("msvc",)),
    ("msvc_bit_scan_high_half_off", "src/cpu.h", "return static_cast<int>(at) + 32;",
     "return static_cast<int>(at) + 31;", ("msvc",)),
    ("shim_initializers_not_run", "cmake/wine-msvc-shims/runtime_main.cc",
     "  wine_shim_run_initializers();\n", "", ("msvc",)),
    ("shim_atexit_does_nothing", "cmake/wine-msvc-shims/runtime.cc",
     "  return _onexit(reinterpret_cast<ExitFunction>(function)) ? 0 : -1;",
     "  (void)function;\n  return 0;", ("msvc",)),

    # --- the package, the archives, the toolchain
    ("foreign_package_accepted", "cmake/TambrilConfig.cmake.in",
     "if(NOT _tambril_system STREQUAL CMAKE_HOST_SYSTEM_NAME AND NOT TAMBRIL_HOST_EXECUTABLE)",
     "if(FALSE)", ("mingw",)),
    ("package_of_another_processor_accepted", "cmake/TambrilConfig.cmake.in",
     "  if(_tambril_processor AND NOT _tambril_processor STREQUAL _tambril_host_processor)",
     "  if(FALSE)", ()),
    ("source_archive_holds_the_build_folder", "cmake/TambrilPackaging.cmake",
     '  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${tambril_binary_re}/")\n', "", ()),
    ("source_archive_build_pattern_unanchored", "cmake/TambrilPackaging.cmake",
     '"^${tambril_source_re}/build[^/]*/"', '"/build[^/]*/"', ()),
    ("source_archive_holds_other_build_trees", "cmake/TambrilCPackOptions.cmake.in",
     '    list(APPEND CPACK_IGNORE_FILES "^${tambril_tree}/")\n', "", ()),
    ("no_checksum_files", "cmake/TambrilPackaging.cmake",
     "set(CPACK_PACKAGE_CHECKSUM SHA256)\n", "", ()),
    ("comment_section_kept", "cmake/TambrilInstall.cmake",
     "if(NOT WIN32 AND CMAKE_OBJCOPY)", "if(FALSE)", ()),
    ("docdir_ignored", "cmake/TambrilInstall.cmake",
     'if("$CACHE{CMAKE_INSTALL_DOCDIR}" STREQUAL "")', "if(TRUE)", ()),
    ("mingw_find_root_replaced", "cmake/i686-w64-mingw32.cmake",
     "list(APPEND CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)",
     "set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)", ()),

    # --- labels
    ("unit_tests_labelled_cli", TESTS, "PROPERTIES LABELS unit)", "PROPERTIES LABELS cli)", ()),
    ("cli_tests_labelled_unit", TESTS, "  set(labels cli)\n", "  set(labels unit)\n", ()),
    ("scripts_without_integration_label", TESTS,
     "PROPERTIES LABELS integration ENVIRONMENT", "PROPERTIES ENVIRONMENT", ()),
]

# Every CMake-script test, whatever its labels: the GoogleTest cases are
# named with a capital (Scanner.…), the scripts without.
SCRIPT_TESTS = r"^(windows:[a-z]|[a-z][^:]*$)"


class Builds:
    def __init__(self, scratch, jobs):
        self.scratch = scratch
        self.jobs = jobs
        self.mingw = shutil.which("i686-w64-mingw32-g++-win32") and shutil.which("wine")
        self.msvc = shutil.which("clang-cl-14") and shutil.which("wine")
        self.env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.path.join(scratch, "wine"))

    def step(self, command, folder=None):
        process = subprocess.run(command, cwd=folder or self.scratch, env=self.env,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return process.returncode, process.stdout.decode(errors="replace")

    def make(self, build, options):
        status, out = self.step(["cmake", "-S", ".", "-B", build] + options)
        if status == 0:
            status, out = self.step(["cmake", "--build", build, "--parallel", str(self.jobs)])
        return status == 0, out

    def ctest(self, build, *selection):
        status, out = self.step(["ctest", "--test-dir", build, "--parallel", str(self.jobs),
                                 "--timeout", "600"] + list(selection))
        failures = out.split("The following tests FAILED:")[-1] if "tests FAILED" in out else ""
        failed = re.findall(r"^\s*\d+ - (\S+) \(", failures, re.M)
        if status != 0 and not failed:
            failed = ["(%s: %s)" % (build, (out.strip().splitlines() or ["ctest failed"])[-1])]
        return failed

    def run_mingw(self):
        ok, out = self.make("build-win", ["-DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake"])
        if not ok:
            return ["(build-win does not build)"]
        self.step(["cpack"], os.path.join(self.scratch, "build-win"))
        return ["build-win:" + t for t in self.ctest("build-win")]

    def run_msvc(self):
        ok, out = self.make("build-msvc", ["-DCMAKE_TOOLCHAIN_FILE=cmake/i686-clang-cl-wine.cmake",
                                           "-DTAMBRIL_WERROR=ON", "-DTAMBRIL_BUILD_BENCHMARKS=OFF"])
        if not ok:
            return ["(build-msvc does not build)"]
        failed = ["build-msvc:" + t for t in self.ctest("build-msvc")]
        # .ci/run's check: a build log without a single warning (a fault in
        # the flags rebuilds everything).
        if re.search("warning", out, re.I):
            failed.append("build-msvc:(warnings in the build log)")
        return failed

    def run_native(self):
        options = ["-DTAMBRIL_BUILD_BENCHMARKS=OFF"]
        if self.mingw:
            options.append("-DTAMBRIL_WINDOWS_EXE=%s/build-win/tambril.exe" % self.scratch)
        ok, out = self.make("build", options)
        if not ok:
            return ["(build does not build)"]
        return self.ctest("build", "-R", SCRIPT_TESTS)

    def run(self, windows):
        failed = []
        if self.mingw and ("mingw" in windows or windows == "all"):
            failed += self.run_mingw()
        if self.msvc and ("msvc" in windows or windows == "all"):
            failed += self.run_msvc()
        return failed + self.run_native()


def main():
    args, faults = parse_options(__doc__, FAULTS)
    if faults is None:
        return 2
    if args.list:
        for name, path, _, _, windows in faults:
            print("%-45s %-32s %s" % (name, path, " ".join(windows)))
        return 0

    scratch = args.keep or tempfile.mkdtemp(prefix="tambril-cmake-faults-")
    if not os.path.exists(os.path.join(scratch, "CMakeLists.txt")):
        copy_sources(scratch)
        for command in (["git", "init", "-q"], ["git", "add", "-A"],
                        ["git", "-c", "user.name=faults", "-c", "user.email=faults@localhost",
                         "commit", "-qm", "copy"]):
            status, out = run(command, cwd=scratch)
            if status != 0:
                print(out)
                return 1
    for name, path, old, _, _ in faults:
        count = open(os.path.join(scratch, path)).read().count(old)
        if count != 1:
            print("fault %s: its text is found %d times in %s" % (name, count, path))
            return 2
    builds = Builds(scratch, args.jobs)
    baseline = builds.run("all")
    if baseline:
        print("the tests fail without a fault:", baseline)
        return 1

    rows = []
    for name, path, old, new, windows in faults:
        started = time.time()
        file = os.path.join(scratch, path)
        text = open(file).read()
        open(file, "w").write(text.replace(old, new))
        try:
            failed = builds.run(windows)
        finally:
            open(file, "w").write(text)
        result = ", ".join(failed) or "NONE"
        rows.append((name, path, result))
        print("%-45s %-32s %s  [%ds]" % (name, path, result, time.time() - started), flush=True)
    # Leave the builds as the sources are.
    builds.run(tuple({w for f in faults for w in f[4]}))

    print_report(rows)
    if not args.keep:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
