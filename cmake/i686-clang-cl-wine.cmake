# 32-bit Windows built the way Visual Studio builds it, for CI on Debian:
# clang-cl in MSVC mode (it defines _MSC_VER and not __GNUC__, takes cl's
# options and follows Microsoft's ABI), Wine's C runtime and Windows headers
# (libwine-dev:i386), libc++'s headers (libc++-14-dev) and lld-link against
# Wine's import libraries; the tests run the results under Wine. What Wine's
# headers and msvcrt.dll lack is in wine-msvc-shims/.
#
# clang-cl reads an absolute path as an option when its first folder starts
# like one (/work/... as /w); CMake passes every source after "--", and the
# shims' folder as the value of /imsvc.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
# For the checks of the program as it ships (tests/windows).
set(CMAKE_OBJDUMP llvm-objdump-14)

set(TAMBRIL_WINE_SHIMS ${CMAKE_CURRENT_LIST_DIR}/wine-msvc-shims)
set(TAMBRIL_WINE_LIBS /usr/lib/i386-linux-gnu/wine/i386-windows)
# Search order: libc++, the shims, Wine's headers as those of msvcrt.dll.
set(wine_headers /usr/include/wine/wine)
# WCHAR is wchar_t, as in the Windows SDK (Wine's headers would make it
# char16_t).
set(c_flags "/imsvc ${TAMBRIL_WINE_SHIMS} /imsvc ${wine_headers}/msvcrt /imsvc ${wine_headers}/windows -D_MSVCR_VER=0 -DWINE_UNICODE_NATIVE")
set(CMAKE_C_FLAGS_INIT "${c_flags}")
# libc++ as a header library on a runtime that is not Visual Studio's; static
# locals initialised without the runtime's thread-safe guards.
set(CMAKE_CXX_FLAGS_INIT "/imsvc /usr/lib/llvm-14/include/c++/v1 ${c_flags} -D_LIBCPP_NO_VCRUNTIME -D_LIBCPP_DISABLE_EXTERN_TEMPLATE -D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS -D_LIBCPP_NO_AUTO_LINK /Zc:threadSafeInit-")
# Wine's C runtime and import libraries in place of the Windows SDK's; they
# carry no SEH tables.
set(CMAKE_EXE_LINKER_FLAGS_INIT "/safeseh:no /nodefaultlib /libpath:${TAMBRIL_WINE_LIBS} libmsvcrt.a libkernel32.a libntdll.a")
# Applied after CMake's own settings for cl-like compilers.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${TAMBRIL_WINE_SHIMS}/rules.cmake)
# Run after project(): the runtime shim in every program.
set(CMAKE_PROJECT_INCLUDE ${TAMBRIL_WINE_SHIMS}/runtime.cmake)

set(CMAKE_FIND_ROOT_PATH ${TAMBRIL_WINE_LIBS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TAMBRIL_WINE wine)
if(TAMBRIL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMBRIL_WINE})
endif()
