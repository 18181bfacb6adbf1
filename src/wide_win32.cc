// Conversions between the tool's UTF-8 names and the system's.
#include "wide_win32.h"

#include <windows.h>

// UTF-8 to UTF-16, a unit at a time. False when the text holds what no
// wide name can be given exactly: bytes that are not UTF-8 (each becomes
// U+FFFD) or a surrogate (utf8_from_wide's form of a lone one, kept).
static bool decode(const char* text, std::wstring* wide) {
  bool exact = true;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned c = *p++;
    int more = c < 0x80             ? 0
               : (c & 0xe0) == 0xc0 ? 1
               : (c & 0xf0) == 0xe0 ? 2
               : (c & 0xf8) == 0xf0 ? 3
                                    : -1;
    static const unsigned kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (more > 0) c &= 0x3fu >> more;
    int i = 0;
    for (; i < more && (p[i] & 0xc0) == 0x80; ++i) c = c << 6 | (p[i] & 0x3fu);
    if (more < 0 || i < more || c < kLeast[more] || c > 0x10ffff) {
      wide->push_back(static_cast<wchar_t>(0xfffd));
      exact = false;
      continue;
    }
    p += more;
    if (c >= 0xd800 && c <= 0xdfff) exact = false;
    if (c >= 0x10000) {
      wide->push_back(static_cast<wchar_t>(0xd800 + ((c - 0x10000) >> 10)));
      wide->push_back(static_cast<wchar_t>(0xdc00 + (c & 0x3ff)));
    } else {
      wide->push_back(static_cast<wchar_t>(c));
    }
  }
  return exact;
}

std::wstring wide_from_utf8(const char* text) {
  std::wstring wide;
  decode(text, &wide);
  return wide;
}

// A lone surrogate is written in the three-byte form of its value, which is
// not UTF-8: the system then refuses the name instead of being given U+FFFD,
// another file's name.
std::string utf8_from_wide(const wchar_t* text) {
  std::string bytes;
  for (const wchar_t* p = text; *p; ++p) {
    unsigned c = static_cast<unsigned>(*p) & 0xffffu;
    if (c >= 0xd800 && c < 0xdc00 && p[1] >= 0xdc00 && p[1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + ((static_cast<unsigned>(p[1]) & 0xffffu) - 0xdc00);
      ++p;
    }
    if (c < 0x80) {
      bytes += static_cast<char>(c);
      continue;
    }
    int more = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    bytes += static_cast<char>(((0xff00u >> (more + 1)) & 0xffu) | (c >> (6 * more)));
    for (int i = more - 1; i >= 0; --i)
      bytes += static_cast<char>(0x80u | ((c >> (6 * i)) & 0x3fu));
  }
  return bytes;
}

static std::string narrow(const wchar_t* text, UINT code_page, DWORD flags) {
  int size = WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, "?", nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, flags, text, -1, &bytes[0], size, "?", nullptr);
  bytes.resize(static_cast<size_t>(size - 1));
  return bytes;
}

std::string ansi_from_utf8(const char* text) {
  return narrow(wide_from_utf8(text).c_str(), CP_ACP, WC_NO_BEST_FIT_CHARS);
}

// Folders are limited to 248 characters, files to 260, without the long form.
static const size_t kShortPathMost = MAX_PATH - 12;

// A name with a wildcard, which every file system refuses as invalid.
static const wchar_t kRefusedName[] = L"?";

std::wstring system_path(const char* utf8_path) {
  std::wstring path;
  if (!decode(utf8_path, &path)) return kRefusedName;
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size <= kShortPathMost) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (size == 0 || size >= full.size()) return path;
  full.resize(size);
  // \\.\X is a device path, whose long form is \\?\X; any other
  // \\server\share\... becomes \\?\UNC\server\share\...
  if (full.compare(0, 4, L"\\\\.\\") == 0) return L"\\\\?\\" + full.substr(4);
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}
