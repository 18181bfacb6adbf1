// What Visual Studio's runtime (vcruntime and the static part of the C
// runtime) gives every program and Wine's msvcrt.dll does not: operator new
// and delete with the new handler, the /GS stack cookie, atexit, and the run
// of the C++ static initializers before main.

#include <cstdlib>
#include <new>

namespace {
std::new_handler installed_handler;
}

std::new_handler std::set_new_handler(std::new_handler handler) noexcept {
  std::new_handler old = installed_handler;
  installed_handler = handler;
  return old;
}

std::new_handler std::get_new_handler() noexcept {
  return installed_handler;
}

// Without exceptions a failed allocation that no handler resolves ends the
// program, as an uncaught std::bad_alloc would.
void* operator new(size_t size) {
  for (;;) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    if (!installed_handler) std::abort();
    installed_handler();
  }
}
void* operator new[](size_t size) {
  return operator new(size);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
  std::free(block);
}

extern "C" {
// A fixed cookie: the checks run, but the value is not secret as the real
// runtime's, which it draws at start.
unsigned int __security_cookie = 0xbb40e64e;
void __fastcall __security_check_cookie(unsigned int cookie) {
  if (cookie != __security_cookie) std::abort();
}

// Destructors of static objects; msvcrt.dll keeps the list for the program.
typedef int(__cdecl* ExitFunction)();
__declspec(dllimport) ExitFunction __cdecl _onexit(ExitFunction function);
int __cdecl wine_shim_atexit(void(__cdecl* function)()) {
  return _onexit(reinterpret_cast<ExitFunction>(function)) ? 0 : -1;
}
#pragma comment(linker, "/alternatename:_atexit=_wine_shim_atexit")

// Wine's mainCRTStartup and wmainCRTStartup call main or wmain without
// running the initializers that the compiler lists between .CRT$XCA and
// .CRT$XCZ; the entries in runtime_main.cc and runtime_wmain.cc run them
// first. Each entry is an object of its own, so that a program links only
// the start-up of the main it has.
typedef void(__cdecl* Initializer)();
__declspec(dllimport) void __cdecl _initterm(Initializer* first, Initializer* last);
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) Initializer wine_shim_initializers_begin = nullptr;
__declspec(allocate(".CRT$XCZ")) Initializer wine_shim_initializers_end = nullptr;
void __cdecl wine_shim_run_initializers() {
  _initterm(&wine_shim_initializers_begin, &wine_shim_initializers_end);
}
}
