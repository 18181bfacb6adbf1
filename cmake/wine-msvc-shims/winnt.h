// On 32-bit x86 Wine's winnt.h defines the 64-bit and pointer Interlocked
// functions itself, under the names that clang-cl keeps for its builtins.
// Its definitions get other names here; the Interlocked macros it defines
// then reach the builtins, as they do with Microsoft's headers.
#pragma once
#include <intrin.h>

#define _InterlockedAnd64 wine_shim_InterlockedAnd64
#define _InterlockedCompareExchangePointer wine_shim_InterlockedCompareExchangePointer
#define _InterlockedDecrement64 wine_shim_InterlockedDecrement64
#define _InterlockedExchangeAdd64 wine_shim_InterlockedExchangeAdd64
#define _InterlockedExchangePointer wine_shim_InterlockedExchangePointer
#define _InterlockedIncrement64 wine_shim_InterlockedIncrement64
#define _InterlockedOr64 wine_shim_InterlockedOr64
#define _InterlockedXor64 wine_shim_InterlockedXor64
#include_next <winnt.h>
#undef _InterlockedAnd64
#undef _InterlockedCompareExchangePointer
#undef _InterlockedDecrement64
#undef _InterlockedExchangeAdd64
#undef _InterlockedExchangePointer
#undef _InterlockedIncrement64
#undef _InterlockedOr64
#undef _InterlockedXor64
