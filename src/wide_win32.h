// Names on Windows: UTF-8 inside the tool, UTF-16 at the system, and the
// ANSI code page on the console.
#ifndef TAMBRIL_WIDE_WIN32_H_
#define TAMBRIL_WIDE_WIN32_H_

#include <string>

std::wstring wide_from_utf8(const char* text);
std::string utf8_from_wide(const wchar_t* text);

// The path for the system's wide functions: as given while it is short,
// else made absolute and given the \\?\ form, which takes a path of any
// length.
std::wstring system_path(const char* utf8_path);

// The path as messages show it: in the ANSI code page, with '?' for what
// that page lacks (never a look-alike letter).
std::string ansi_from_utf8(const char* text);

#endif  // TAMBRIL_WIDE_WIN32_H_
