// Reading the table on POSIX systems: measured, mapped where it can be
// (Linux), else read; looked at again after the scan.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "interrupt.h"
#include "source.h"

#if defined(__linux__)
#include <sys/vfs.h>
#endif

// The table as it was measured, to tell after the scan whether another
// program has changed it meanwhile: by its path, so that no descriptor is
// held for it (a run may have few to spare).
static struct {
  const char* path = nullptr;
  bool measured = false;
  struct stat st;
} table;

int source_open(const char* path) {
  table.path = path;
  return open(path, O_RDONLY | O_CLOEXEC);
}

static void remember_measured(const struct stat& st) {
  table.measured = true;
  table.st = st;
}

bool source_is_folder(const char*) {
  // A folder opens here, and is found unreadable when measured.
  return false;
}

SourceKind source_measure(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return kSourceUnreadable;
  // Files that measure 0 bytes may still have content (/proc, some FUSE
  // files): they are read to their end, like a pipe.
  if (S_ISREG(st.st_mode)) {
    if (st.st_size == 0) return kSourceStream;
    remember_measured(st);
    *size = st.st_size;
    return kSourceMeasured;
  }
  // A character device has no size, whatever seeking says (/dev/zero).
  if (S_ISCHR(st.st_mode)) return kSourceStream;
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return kSourceStream;
  if (lseek(fd, 0, SEEK_SET) != 0) return kSourceUnreadable;
  *size = end;
  return kSourceMeasured;
}

int64_t source_read(int fd, char* data, int64_t size) {
  // Linux moves at most about 2 GiB per call; ask for less and let the
  // caller loop.
  size_t ask = size > (1 << 30) ? (1 << 30) : static_cast<size_t>(size);
  for (;;) {
    ssize_t n = read(fd, data, ask);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

void source_close(int fd) {
  close(fd);
}

#if defined(__linux__)
// tmpfs's magic number (linux/magic.h), which statfs gives as the type.
static const unsigned long kTmpfsType = 0x01021994;

// On tmpfs the kernel maps a table a page or two per fault, and the scan
// waits on memory after every one: mapped whole at once it takes half the
// processor time. Elsewhere (ext4 and the like) a fault maps many pages,
// and mapping the table whole costs more time in the kernel than it saves.
static int map_flags(int fd) {
  struct statfs fs;
  bool tmpfs = fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kTmpfsType;
  return tmpfs ? MAP_PRIVATE | MAP_POPULATE : MAP_PRIVATE;
}

const char* source_map(int fd, const char* path, int64_t size) {
  struct stat st;
  // Every table that can be: even small ones start faster mapped than read
  // into fresh memory.
  if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return nullptr;
  void* block = mmap(nullptr, static_cast<size_t>(size), PROT_READ, map_flags(fd), fd, 0);
  if (block == MAP_FAILED) return nullptr;
  if (!interrupt_fail_on_table_fault("File %s could not be read\r\n", path)) {
    munmap(block, static_cast<size_t>(size));
    return nullptr;
  }
  return static_cast<const char*>(block);
}
#else
// Elsewhere tables are read; nothing is mapped.
const char* source_map(int, const char*, int64_t) {
  return nullptr;
}
#endif

static bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool source_unchanged() {
  // Rewritten at the same size, a read or mapped table gives rows of both
  // versions; cut within its last page, a mapped table reads as zeros, not
  // as a fault; replaced, it is not the table its path now names.
  if (!table.measured) return true;
  struct stat st;
  if (stat(table.path, &st) != 0) return false;
  const struct stat& was = table.st;
  return st.st_dev == was.st_dev && st.st_ino == was.st_ino && st.st_size == was.st_size &&
         same_time(st.st_mtim, was.st_mtim) && same_time(st.st_ctim, was.st_ctim);
}
