// Names on Windows: UTF-8 inside the tool, UTF-16 at the system, and the
// ANSI code page on the console.
#ifndef TAMBRIL_WIDE_WIN32_H_
#define TAMBRIL_WIDE_WIN32_H_

#include <string>

// A lone surrogate keeps a form of its own in UTF-8 (that of its value),
// so that it never becomes another name.
std::wstring wide_from_utf8(const char* text);
std::string utf8_from_wide(const wchar_t* text);

// The path for the system's wide functions: as given while it is short,
// else made absolute and given the \\?\ form, which takes a path of any
// length. A path that does not convert exactly (a lone surrogate, bytes
// that are not UTF-8) becomes a name that every file system refuses.
std::wstring system_path(const char* utf8_path);

// The path as messages show it: in the ANSI code page, with '?' for what
// that page lacks (never a look-alike letter).
std::string ansi_from_utf8(const char* text);

#endif  // TAMBRIL_WIDE_WIN32_H_
