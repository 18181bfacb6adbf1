// Aligned operator new and delete (see runtime.cc), which libc++'s headers
// call where inlining does not remove them, as in an unoptimised build. An
// object of its own, so that a program that needs none imports nothing for
// them.

#include <cstdlib>
#include <new>

extern "C" __declspec(dllimport) void* __cdecl _aligned_malloc(size_t size, size_t alignment);
extern "C" __declspec(dllimport) void __cdecl _aligned_free(void* block);

void* operator new(size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* block = _aligned_malloc(size ? size : 1, static_cast<size_t>(alignment)))
      return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) std::abort();
    handler();
  }
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void operator delete(void* block, std::align_val_t) noexcept {
  _aligned_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  _aligned_free(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  _aligned_free(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  _aligned_free(block);
}
