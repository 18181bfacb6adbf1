// Conversions between the tool's UTF-8 names and the system's.
#include "wide_win32.h"

#include <windows.h>

std::wstring wide_from_utf8(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

static std::string narrow(const wchar_t* text, UINT code_page, DWORD flags) {
  const char* unknown = code_page == CP_UTF8 ? nullptr : "?";
  int size = WideCharToMultiByte(code_page, flags, text, -1, nullptr, 0, unknown, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, flags, text, -1, &bytes[0], size, unknown, nullptr);
  bytes.resize(static_cast<size_t>(size - 1));
  return bytes;
}

std::string utf8_from_wide(const wchar_t* text) {
  return narrow(text, CP_UTF8, 0);
}

std::string ansi_from_utf8(const char* text) {
  return narrow(wide_from_utf8(text).c_str(), CP_ACP, WC_NO_BEST_FIT_CHARS);
}

// Folders are limited to 248 characters, files to 260, without the long form.
static const size_t kShortPathMost = MAX_PATH - 12;

std::wstring system_path(const char* utf8_path) {
  std::wstring path = wide_from_utf8(utf8_path);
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
