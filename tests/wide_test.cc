// The paths the Windows program hands to the system. Wine takes paths of
// any length through the wide functions, so only these cases show that a
// long path gets the form that Windows needs past 260 characters.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "wide_win32.h"

namespace {

const std::wstring kLevels = std::wstring(100, L'e') + L"\\" + std::wstring(100, L'f') + L"\\" +
                             std::wstring(100, L'g') + L"\\";

std::string utf8(const std::wstring& text) {
  return utf8_from_wide(text.c_str());
}

std::wstring current_folder() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), &folder[0]));
  if (folder.empty() || folder.back() != L'\\') folder += L'\\';
  return folder;
}

TEST(SystemPath, ShortPathsAsGiven) {
  // Devices and short names reach the system as typed.
  for (const wchar_t* path : {L"d.h", L"sub\\d.h", L"NUL", L"CON", L"C:\\d.h", L"\\\\.\\NUL",
                              L"\\\\server\\share\\d.h", L"\u03b1.h"}) {
    EXPECT_EQ(system_path(utf8(path).c_str()), path);
  }
}

TEST(SystemPath, LongPathsTakeTheLongForm) {
  struct Case {
    std::wstring given;
    std::wstring passed;
  };
  const std::vector<Case> cases = {
      {L"C:\\" + kLevels + L"d.h", L"\\\\?\\C:\\" + kLevels + L"d.h"},
      // Normalised first: the long form takes every character literally.
      {L"C:/" + kLevels + L"x\\..\\.\\d.h", L"\\\\?\\C:\\" + kLevels + L"d.h"},
      {L"C:\\" + kLevels + L"\u03b1\u0142.h", L"\\\\?\\C:\\" + kLevels + L"\u03b1\u0142.h"},
      {L"\\\\server\\share\\" + kLevels + L"d.h",
       L"\\\\?\\UNC\\server\\share\\" + kLevels + L"d.h"},
      {L"\\\\server\\share/" + kLevels + L"x\\..\\d.h",
       L"\\\\?\\UNC\\server\\share\\" + kLevels + L"d.h"},
      // Given in the long form: kept, '/' and ".." too.
      {L"\\\\?\\C:\\" + kLevels + L"x/../d.h", L"\\\\?\\C:\\" + kLevels + L"x/../d.h"},
      {L"\\\\?\\UNC\\server\\share\\" + kLevels + L"d.h",
       L"\\\\?\\UNC\\server\\share\\" + kLevels + L"d.h"},
      // Relative: made absolute from the current folder.
      {kLevels + L"d.h", L"\\\\?\\" + current_folder() + kLevels + L"d.h"},
      // Short itself, long once made absolute.
      {std::wstring(230, L'r') + L"\\d.h",
       L"\\\\?\\" + current_folder() + std::wstring(230, L'r') + L"\\d.h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(c.given));
    EXPECT_EQ(utf8(system_path(utf8(c.given).c_str())), utf8(c.passed));
  }
}

// \\.\C:\... is a device path; past the old limit it became
// \\?\UNC\.\C:\..., a share named "C:" on a server named ".", which no
// system has. The long form of \\.\X is \\?\X.
TEST(SystemPath, LongDevicePathsTakeTheLongForm) {
  EXPECT_EQ(utf8(system_path(utf8(L"\\\\.\\C:\\" + kLevels + L"d.h").c_str())),
            utf8(L"\\\\?\\C:\\" + kLevels + L"d.h"));
}

TEST(SystemPath, NamesThatDoNotConvertExactlyAreRefused) {
  // A lone surrogate keeps a form of its own in UTF-8, which the system is
  // never given as U+FFFD; nor is a byte that is not UTF-8.
  EXPECT_EQ(utf8(L"a\xd800"
                 L"b"),
            "a\xed\xa0\x80"
            "b");
  EXPECT_EQ(utf8(L"a\xdfff"), "a\xed\xbf\xbf");
  EXPECT_EQ(utf8(L"\xd83d\xde00\xfffd"), "\xf0\x9f\x98\x80\xef\xbf\xbd");
  for (const std::string& refused :
       {utf8(L"a\xd800"
             L"b.h"),
        utf8(L"sub\\\xdc00\\d.h"), std::string("a\xff.h"), std::string("a\xc3.h"),
        std::string("\xc0\xaf.h"), std::string("\xed\xa0\x80\xed\xb0\x80")}) {
    EXPECT_EQ(system_path(refused.c_str()), L"?") << refused;
  }
  for (const wchar_t* kept : {L"\xd83d\xde00.h", L"\xfffd.h", L"\x7ff\x800\xffff.h"}) {
    EXPECT_EQ(system_path(utf8(kept).c_str()), kept);
  }
}

}  // namespace
