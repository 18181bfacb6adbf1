// The file primitives on Windows, on handles.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "file_ops.h"
#include "interrupt.h"

static HANDLE handle_of(FileRef file) {
  return reinterpret_cast<HANDLE>(file);
}

static FileRef ref_of(HANDLE handle) {
  return reinterpret_cast<FileRef>(handle);
}

static int last_error() {
  DWORD error = GetLastError();
  return error ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

int error_no_memory() {
  return ERROR_NOT_ENOUGH_MEMORY;
}

int error_exists() {
  return ERROR_ALREADY_EXISTS;
}

int error_bad_name() {
  return ERROR_INVALID_NAME;
}

static const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another program that holds the file open without sharing it passes: only a
// sharing violation is tried again.
static int open_for_write(const char* path, FileRef* file, bool* missing) {
  for (int attempt = 0;; ++attempt) {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      *file = ref_of(handle);
      return 0;
    }
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || attempt == 200) {
      *missing = error == ERROR_FILE_NOT_FOUND;
      return static_cast<int>(error);
    }
    Sleep(10);
  }
}

static int identify(FileRef file, FileIdentity* identity) {
  *identity = FileIdentity();
  identity->kind = kFileStream;
  // Devices (NUL, CON, COM1) and pipes are written where they are.
  if (GetFileType(handle_of(file)) != FILE_TYPE_DISK) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(file), &info)) return last_error();
  identity->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kFileFolder : kFileRegular;
  identity->known = true;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  identity->links = info.nNumberOfLinks;
  return 0;
}

static int identify_path(const std::string& path, FileIdentity* identity) {
  HANDLE handle = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  int error = identify(ref_of(handle), identity);
  CloseHandle(handle);
  return error;
}

static int identify_stdout(FileIdentity* identity) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return ERROR_INVALID_HANDLE;
  return identify(ref_of(out), identity);
}

static int resolve(const char* path, std::string* target, bool* only_in_place) {
  *only_in_place = false;
  *target = path;
  return 0;
}

static size_t folder_end(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? 0 : cut + 1;
}

// A new file beside the target, named from the start. Every later step on it
// takes its path, so that path must stay within what the ANSI functions
// accept.
static int create_temp(const std::string& target, FileRef, TempFile* temp) {
  std::string folder = target.substr(0, folder_end(target));
  temp->target = target;
  unsigned seed = static_cast<unsigned>(GetCurrentProcessId()) * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 1103515245u + 12345u;
    char name[64];
    snprintf(name, sizeof name, ".tambril-%lu-%08x.tmp",
             static_cast<unsigned long>(GetCurrentProcessId()), seed);
    std::string path = folder + name;
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return ERROR_FILENAME_EXCED_RANGE;
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      temp->file = ref_of(handle);
      temp->name = path;
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return last_error();
  }
  return ERROR_FILE_EXISTS;
}

// The old file's hidden, system and archive attributes. ReplaceFile would
// keep more, but it is not one step everywhere (Wine removes the old file
// first), and a reader must always find a whole file.
static int copy_carried(FileRef from, TempFile* to) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(from), &info)) return last_error();
  const DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  DWORD kept = info.dwFileAttributes & kKept;
  if (kept && !SetFileAttributesA(to->name.c_str(), kept)) return last_error();
  return 0;
}

static OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// Each write runs with interruptions held off, so that the console handler,
// which runs beside this thread, never undoes a file while it is written.
static int write_at(FileRef file, const char* data, size_t size, int64_t offset) {
  // Consoles before Windows 8 refuse writes much above 64 KiB.
  size_t most = GetFileType(handle_of(file)) == FILE_TYPE_CHAR ? (8u << 10) : (1u << 30);
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size > most ? most : size);
    DWORD done = 0;
    OVERLAPPED at = at_offset(offset);
    interrupt_hold();
    BOOL ok = WriteFile(handle_of(file), data, chunk, &done, offset < 0 ? nullptr : &at);
    interrupt_release();
    if (!ok) return last_error();
    if (done == 0) return ERROR_WRITE_FAULT;
    data += done;
    size -= done;
    if (offset >= 0) offset += done;
  }
  return 0;
}

static int read_at(FileRef file, char* data, size_t size, int64_t offset) {
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    DWORD done = 0;
    OVERLAPPED at = at_offset(offset);
    if (!ReadFile(handle_of(file), data, chunk, &done, &at)) return last_error();
    if (done == 0) return ERROR_HANDLE_EOF;
    data += done;
    size -= done;
    offset += done;
  }
  return 0;
}

static int cut(FileRef file, int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  interrupt_hold();
  bool ok =
      SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_of(file));
  interrupt_release();
  return ok ? 0 : last_error();
}

static void start_writeback(FileRef, int64_t, int64_t) {}

static int name_temp(TempFile*) {
  // Named from the start.
  return 0;
}

static int reopen_temp(TempFile* temp) {
  HANDLE handle = CreateFileA(temp->name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  temp->file = ref_of(handle);
  return 0;
}

static int link_new(TempFile* temp) {
  if (MoveFileExA(temp->name.c_str(), temp->target.c_str(), 0)) return 0;
  DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : static_cast<int>(error);
}

// While another program holds the destination open Windows refuses; that
// passes, so try again for a while.
static int replace(TempFile* temp) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExA(temp->name.c_str(), temp->target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    // Wine, and Windows for a file open without delete sharing, say
    // "access denied" while the file is in use.
    DWORD error = GetLastError();
    bool in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                  error == ERROR_LOCK_VIOLATION;
    if (!in_use || attempt == 200) return static_cast<int>(error);
    Sleep(10);
  }
}

static int create_new(const std::string& target, FileRef* file) {
  HANDLE handle = CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *file = ref_of(handle);
  return 0;
}

static int remove_name(FileRef, const char* name) {
  return DeleteFileA(name) ? 0 : last_error();
}

// Windows locks are binding: a locked byte cannot be read by others. The
// lock is on the last byte a file could have, which no reader reads.
static int lock(FileRef file) {
  OVERLAPPED at = at_offset(INT64_MAX - 1);
  return LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ? 0 : last_error();
}

static int close_file(FileRef file) {
  return CloseHandle(handle_of(file)) ? 0 : last_error();
}

const FileOps kSystemFileOps = {
    open_for_write,  identify,          identify_path, identify_stdout, resolve,
    create_temp,     copy_carried,      write_at,      read_at,         cut,
    start_writeback, name_temp,         reopen_temp,   link_new,        replace,
    create_new,      remove_name,       lock,          close_file,      malloc,
    interrupt_hold,  interrupt_release,
};
