// The file primitives on Windows, on handles. Paths are UTF-8 inside the
// tool and go to the system's wide functions, in the long form when long.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "file_ops.h"
#include "interrupt.h"
#include "wide_win32.h"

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

// Another program may hold the file for a moment (a compiler reading it,
// another run replacing it): that is waited out, up to about three quarters
// of a second in growing steps. Every other refusal is final.
static const int kRetries = 10;

static void pause_before(int attempt) {
  Sleep(attempt < 8 ? (1u << attempt) : 250u);
}

// A console, however opened: CON for writing alone cannot tell its mode,
// but takes an empty console write, which no other device does.
static bool is_console(HANDLE handle) {
  DWORD mode, written;
  return GetFileType(handle) == FILE_TYPE_CHAR &&
         (GetConsoleMode(handle, &mode) || WriteConsoleW(handle, L"", 0, &written, nullptr));
}

// A file on disk is opened for reading too where the caller may read it, so
// that a rewrite in place can keep the old bytes it overwrites; devices and
// consoles are opened for writing alone, as before.
static HANDLE open_disk_file_for_reading_too(const std::wstring& name) {
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Windows refuses to open a read-only file for writing, even to an
// administrator; Wine lets root through, so the attribute is looked at
// first. By name: a handle held open for it made other runs' renames over
// the file fail under Wine.
static bool is_read_only(const std::wstring& name) {
  DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static int open_for_write(const char* path, FileRef* file, bool* missing) {
  std::wstring name = system_path(path);
  if (is_read_only(name)) {
    *missing = false;
    return ERROR_ACCESS_DENIED;
  }
  HANDLE both = open_disk_file_for_reading_too(name);
  if (both != INVALID_HANDLE_VALUE) {
    *file = ref_of(both);
    return 0;
  }
  for (int attempt = 0;; ++attempt) {
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      *file = ref_of(handle);
      return 0;
    }
    DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION || attempt == kRetries) {
      *missing = error == ERROR_FILE_NOT_FOUND;
      return static_cast<int>(error);
    }
    pause_before(attempt);
  }
}

// The system's own file interface (ntdll), which has since NT what the
// documented functions gained only in Vista: setting a file's delete
// disposition and its attributes through a handle, and a file's identity
// where the documented call cannot give it. Looked up at run time,
// as it is in every process.
struct IoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
typedef LONG(WINAPI* InformationFunction)(HANDLE, IoStatus*, void*, ULONG, int);
typedef ULONG(WINAPI* StatusToErrorFunction)(LONG);
const int kFileBasicInformation = 4;
const int kFileStandardInformation = 5;
const int kFileInternalInformation = 6;
const int kFileDispositionInformation = 13;

struct FileBasicInformation {
  LARGE_INTEGER times[4];  // 0: left as they are
  ULONG attributes;        // 0: left as they are
};

static FARPROC from_ntdll(const char* name) {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name);
}

static int error_of(LONG status) {
  static const StatusToErrorFunction to_error = reinterpret_cast<StatusToErrorFunction>(
      reinterpret_cast<void*>(from_ntdll("RtlNtStatusToDosError")));
  if (status >= 0) return 0;
  ULONG error = to_error ? to_error(status) : 0;
  return error ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

static InformationFunction information_function(const char* name) {
  return reinterpret_cast<InformationFunction>(reinterpret_cast<void*>(from_ntdll(name)));
}

static int call_information(InformationFunction call, HANDLE handle, void* data, ULONG size,
                            int kind) {
  if (!call) return ERROR_CALL_NOT_IMPLEMENTED;
  IoStatus io = {};
  return error_of(call(handle, &io, data, size, kind));
}

static int set_information(HANDLE handle, void* data, ULONG size, int kind) {
  static const InformationFunction set = information_function("NtSetInformationFile");
  return call_information(set, handle, data, size, kind);
}

static int query_information(HANDLE handle, void* data, ULONG size, int kind) {
  static const InformationFunction query = information_function("NtQueryInformationFile");
  return call_information(query, handle, data, size, kind);
}

struct FileStandardInformation {
  LARGE_INTEGER allocated;
  LARGE_INTEGER size;
  ULONG links;
  BOOLEAN deleting;
  BOOLEAN folder;
};

// Wine cannot say on which volume a Unix descriptor it was given (a shell's
// redirect of standard output) lies, but knows its index, size and time:
// files on two volumes may share an index and a size.
static int identify_without_volume(HANDLE handle, FileIdentity* identity) {
  LARGE_INTEGER index;
  FileStandardInformation standard;
  FileBasicInformation basic;
  int error = query_information(handle, &index, sizeof index, kFileInternalInformation);
  if (!error)
    error = query_information(handle, &standard, sizeof standard, kFileStandardInformation);
  if (!error) error = query_information(handle, &basic, sizeof basic, kFileBasicInformation);
  if (error) return error;
  identity->modified = basic.times[2].QuadPart;
  identity->kind = standard.folder ? kFileFolder : kFileRegular;
  identity->known = true;
  identity->volume = kUnknownVolume;
  identity->index = static_cast<uint64_t>(index.QuadPart);
  identity->size = standard.size.QuadPart;
  identity->links = standard.links;
  return 0;
}

// A process has one console, whatever names it (CON, CONOUT$, its own
// standard output): it is one file.
static const uint64_t kConsoleVolume = ~uint64_t{0};

static int identify(FileRef file, FileIdentity* identity) {
  *identity = FileIdentity();
  identity->kind = kFileStream;
  HANDLE handle = handle_of(file);
  if (is_console(handle)) {
    identity->kind = kFileConsole;
    identity->known = true;
    identity->volume = kConsoleVolume;
    return 0;
  }
  // Devices (NUL, COM1) and pipes are written where they are.
  if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return identify_without_volume(handle, identity);
  identity->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? kFileFolder : kFileRegular;
  identity->known = true;
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity->size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  identity->links = info.nNumberOfLinks;
  identity->modified =
      static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                           info.ftLastWriteTime.dwLowDateTime);
  return 0;
}

// Opened for nothing but its name and identity; links are followed.
static HANDLE open_to_look(const std::wstring& name) {
  return CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

static int identify_path(const std::string& path, FileIdentity* identity) {
  HANDLE handle = open_to_look(system_path(path.c_str()));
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

// Vista and later name the file at the end of a chain of links; XP, which
// has no links to files, lacks the function, so it is looked up at run time.
typedef DWORD(WINAPI* FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);

static FinalPathFunction final_path_function() {
  static const FinalPathFunction function =
      reinterpret_cast<FinalPathFunction>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
  return function;
}

// The replacement goes to the file a link ends at, so that the link stays.
static int resolve(const char* path, std::string* target, bool* only_in_place) {
  *only_in_place = false;
  *target = path;
  FinalPathFunction final_path = final_path_function();
  if (!final_path) return 0;
  HANDLE handle = open_to_look(system_path(path));
  if (handle == INVALID_HANDLE_VALUE) return 0;
  std::wstring name(MAX_PATH, L'\0');
  DWORD size = final_path(handle, &name[0], static_cast<DWORD>(name.size()), 0);
  if (size >= name.size()) {
    name.resize(size);
    size = final_path(handle, &name[0], static_cast<DWORD>(name.size()), 0);
  }
  CloseHandle(handle);
  // Some file systems give no name (and Wine none past MAX_PATH): the path
  // may then be a link, which only a rewrite in place keeps.
  if (size == 0 || size >= name.size()) {
    *only_in_place = true;
    return 0;
  }
  name.resize(size);
  *target = utf8_from_wide(name.c_str());
  return 0;
}

static size_t folder_end(const std::string& path) {
  size_t cut = path.find_last_of("/\\:");
  return cut == std::string::npos ? 0 : cut + 1;
}

static int set_delete_disposition(HANDLE handle, bool deleted) {
  BOOLEAN disposition = deleted ? TRUE : FALSE;
  return set_information(handle, &disposition, sizeof disposition, kFileDispositionInformation);
}

// The temporary file is doomed from its creation: should the process end
// before it is closed (TerminateProcess, a kill under Wine), the system
// deletes it. Closing it through close_file keeps it, for the rename that
// follows; a FILE_FLAG_DELETE_ON_CLOSE could not be taken back.
static HANDLE doomed_temp = INVALID_HANDLE_VALUE;

// A new file beside the target, named from the start.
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
    HANDLE handle = CreateFileW(
        system_path(path.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      int error = set_delete_disposition(handle, true);
      if (error) {
        CloseHandle(handle);
        DeleteFileW(system_path(path.c_str()).c_str());
        return error;
      }
      doomed_temp = handle;
      temp->file = ref_of(handle);
      temp->name = path;
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return last_error();
  }
  return ERROR_FILE_EXISTS;
}

// The old file's hidden, system and archive attributes, given through the
// handle: a file whose deletion is pending cannot be opened by its name.
// ReplaceFile would keep more, but it is not one step everywhere (Wine
// removes the old file first), and a reader must always find a whole file.
static int copy_carried(FileRef from, TempFile* to) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle_of(from), &info)) return last_error();
  const DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FileBasicInformation basic = {};
  basic.attributes = info.dwFileAttributes & kKept;
  if (!basic.attributes) return 0;
  return set_information(handle_of(to->file), &basic, sizeof basic, kFileBasicInformation);
}

static OVERLAPPED at_offset(int64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// Each write to a file runs with interruptions held off, so that the console
// handler, which runs beside this thread, never undoes a file while it is
// written. A pipe, console or device has nothing to undo, and a write there
// may block for good (a reader that stops, a console being selected in):
// held, it would keep Ctrl-C from ending the run.
static int write_at(FileRef file, const char* data, size_t size, int64_t offset) {
  DWORD type = GetFileType(handle_of(file));
  // Consoles before Windows 8 refuse writes much above 64 KiB.
  size_t most = type == FILE_TYPE_CHAR ? (8u << 10) : (1u << 30);
  bool holds = type == FILE_TYPE_DISK;
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size > most ? most : size);
    DWORD done = 0;
    OVERLAPPED at = at_offset(offset);
    if (holds) interrupt_hold();
    BOOL ok = WriteFile(handle_of(file), data, chunk, &done, offset < 0 ? nullptr : &at);
    if (holds) interrupt_release();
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

static int reserve(FileRef, int64_t, int64_t) {
  // Nothing is known beforehand; a failed overwrite puts the old bytes back.
  return 0;
}

// The time as identify gave it (the last write's FILETIME). Set through
// the handle, it is also what the file keeps when the handle closes.
static void set_modified(FileRef file, int64_t modified) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(modified) >> 32);
  SetFileTime(handle_of(file), nullptr, nullptr, &time);
}

static void start_writeback(FileRef, int64_t, int64_t) {}

static void widen_pipe(FileRef) {}

static int name_temp(TempFile*) {
  // Named from the start.
  return 0;
}

static int reopen_temp(TempFile* temp) {
  // Shared for deleting too, so that Ctrl-C can still remove it.
  HANDLE handle = CreateFileW(system_path(temp->name.c_str()).c_str(), GENERIC_READ, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  temp->file = ref_of(handle);
  return 0;
}

static BOOL move(const TempFile& temp, DWORD flags) {
  return MoveFileExW(system_path(temp.name.c_str()).c_str(),
                     system_path(temp.target.c_str()).c_str(), flags);
}

static int link_new(TempFile* temp) {
  if (move(*temp, 0)) return 0;
  DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : static_cast<int>(error);
}

static DWORD open_for_deleting(const TempFile& temp) {
  HANDLE handle = CreateFileW(system_path(temp.target.c_str()).c_str(), DELETE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return 0;
}

// Whether a refused replacement may pass. Windows refuses to replace a file
// that is open ("access denied", or a sharing violation where the holder
// did not share deleting), which ends when the holder closes it; a user
// who may not delete the file is refused for good, and then cannot open it
// for deleting either.
static bool target_in_use(const TempFile& temp, DWORD error) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  error = open_for_deleting(temp);
  return error == 0 || error == ERROR_SHARING_VIOLATION;
}

// A holder that did not share deleting still has the target open: an
// attempt now would only fail.
static bool target_held(const TempFile& temp) {
  return open_for_deleting(temp) == ERROR_SHARING_VIOLATION;
}

// While the rename waits for the target's holder, the complete replacement
// is doomed again through a handle of its own, so that a process ended
// meanwhile leaves nothing: only each attempt itself runs with it kept.
static int set_doomed(const TempFile& temp, HANDLE* guard, bool doomed) {
  if (*guard == INVALID_HANDLE_VALUE) {
    *guard = CreateFileW(system_path(temp.name.c_str()).c_str(), DELETE, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*guard == INVALID_HANDLE_VALUE) return last_error();
  }
  return set_delete_disposition(*guard, doomed);
}

static int replace(TempFile* temp) {
  HANDLE guard = INVALID_HANDLE_VALUE;
  int error = 0;
  for (int attempt = 0;; ++attempt) {
    if (move(*temp, MOVEFILE_REPLACE_EXISTING)) break;
    DWORD refused = GetLastError();
    error = set_doomed(*temp, &guard, true);
    bool waits = attempt < kRetries && target_in_use(*temp, refused);
    if (!error && waits) {
      // The replacement stays doomed until an attempt may pass, so that the
      // moments it is kept are few however long the holder takes.
      pause_before(attempt);
      while (attempt + 1 < kRetries && target_held(*temp)) pause_before(++attempt);
    }
    int kept = set_doomed(*temp, &guard, false);
    error = error ? error : !waits ? static_cast<int>(refused) : kept;
    if (error) break;
  }
  if (guard != INVALID_HANDLE_VALUE) CloseHandle(guard);
  return error;
}

static int create_new(const std::string& target, FileRef* file) {
  HANDLE handle = CreateFileW(system_path(target.c_str()).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  *file = ref_of(handle);
  return 0;
}

static int remove_name(FileRef, const char* name) {
  return DeleteFileW(system_path(name).c_str()) ? 0 : last_error();
}

// Windows locks are binding: a locked byte cannot be read by others. The
// lock is on the last byte a file could have, which no reader reads.
static int lock(FileRef file) {
  OVERLAPPED at = at_offset(INT64_MAX - 1);
  return LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ? 0 : last_error();
}

static int close_file(FileRef file) {
  HANDLE handle = handle_of(file);
  int kept = 0;
  if (handle == doomed_temp) {
    doomed_temp = INVALID_HANDLE_VALUE;
    kept = set_delete_disposition(handle, false);
  }
  // A temporary file that could not be kept is gone once closed: a failed close.
  if (!CloseHandle(handle)) return last_error();
  return kept;
}

const FileOps kSystemFileOps = {
    open_for_write, identify,     identify_path,   identify_stdout, resolve,
    create_temp,    copy_carried, write_at,        read_at,         cut,
    reserve,        set_modified, start_writeback, widen_pipe,      name_temp,
    reopen_temp,    link_new,     replace,         create_new,      remove_name,
    lock,           close_file,   malloc,          interrupt_hold,  interrupt_release,
};
