/* A Windows program for the tests: prints the version resource of a
 * program as Windows reads it (version.dll, as Explorer's properties do).
 *   version_info FILE
 * Prints "fixed A.B.C.D A.B.C.D" (file and product version) and then one
 * "Name=value" line for each string of the US English UTF-16 table, as
 * UTF-8. */
#include <stdio.h>
#include <windows.h>

typedef DWORD(WINAPI* SizeFunction)(LPCWSTR, LPDWORD);
typedef BOOL(WINAPI* InfoFunction)(LPCWSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* QueryFunction)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

static const wchar_t* const kNames[] = {L"CompanyName",  L"FileDescription", L"FileVersion",
                                        L"InternalName", L"LegalCopyright",  L"OriginalFilename",
                                        L"ProductName",  L"ProductVersion"};

int main(int argc, char** argv) {
  /* Loaded at run time, so that neither build needs an import library. */
  HMODULE version = LoadLibraryW(L"version.dll");
  wchar_t path[MAX_PATH];
  SizeFunction size_of;
  InfoFunction info_of;
  QueryFunction query;
  DWORD size;
  DWORD ignored;
  void* block;
  VS_FIXEDFILEINFO* fixed;
  UINT length;
  size_t i;
  if (argc != 2 || !version) return 2;
  if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH)) return 2;
  size_of = (SizeFunction)(void*)GetProcAddress(version, "GetFileVersionInfoSizeW");
  info_of = (InfoFunction)(void*)GetProcAddress(version, "GetFileVersionInfoW");
  query = (QueryFunction)(void*)GetProcAddress(version, "VerQueryValueW");
  if (!size_of || !info_of || !query) return 2;
  size = size_of(path, &ignored);
  if (size == 0) return 1;
  block = HeapAlloc(GetProcessHeap(), 0, size);
  if (!block || !info_of(path, 0, size, block)) return 1;
  if (!query(block, L"\\", (void**)&fixed, &length) || length < sizeof *fixed) return 1;
  printf("fixed %lu.%lu.%lu.%lu %lu.%lu.%lu.%lu\n", (unsigned long)HIWORD(fixed->dwFileVersionMS),
         (unsigned long)LOWORD(fixed->dwFileVersionMS),
         (unsigned long)HIWORD(fixed->dwFileVersionLS),
         (unsigned long)LOWORD(fixed->dwFileVersionLS),
         (unsigned long)HIWORD(fixed->dwProductVersionMS),
         (unsigned long)LOWORD(fixed->dwProductVersionMS),
         (unsigned long)HIWORD(fixed->dwProductVersionLS),
         (unsigned long)LOWORD(fixed->dwProductVersionLS));
  for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
    wchar_t key[64];
    wchar_t* value;
    char text[256];
    _snwprintf(key, 64, L"\\StringFileInfo\\040904B0\\%ls", kNames[i]);
    key[63] = L'\0';
    if (!query(block, key, (void**)&value, &length)) continue;
    if (!WideCharToMultiByte(CP_UTF8, 0, value, -1, text, sizeof text, NULL, NULL)) return 1;
    printf("%ls=%s\n", kNames[i], text);
  }
  return 0;
}
