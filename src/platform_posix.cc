#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

const bool kSlashStartsPaths = true;

void platform_init() {
  // A closed pipe or a file-size limit must surface as a failed write, so the
  // run can remove its temporary file and say what went wrong.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

static bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool stdout_write(const char* data, size_t size) {
  return write_all(STDOUT_FILENO, data, size);
}

int source_open(const char* path) {
  return open(path, O_RDONLY | O_CLOEXEC);
}

SourceKind source_measure(int fd, int64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return kSourceUnreadable;
  if (S_ISREG(st.st_mode)) {
    *size = st.st_size;
    return kSourceMeasured;
  }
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
// The mapped table, and what the fault handler needs: it may only make
// async-signal-safe calls, so everything is ready beforehand.
static const char* mapped_table = nullptr;
static int64_t mapped_size = 0;
static dev_t mapped_device;
static ino_t mapped_inode;
static char fault_message[4096 + 64];
static size_t fault_message_size = 0;
static char temp_path_for_fault[4096];

static const int64_t kMappedSource = 1 << 20;

static void on_table_fault(int) {
  if (temp_path_for_fault[0]) unlink(temp_path_for_fault);
  write_all(STDOUT_FILENO, fault_message, fault_message_size);
  _exit(1);
}

const char* source_map(int fd, const char* path, int64_t size) {
  struct stat st;
  if (size < kMappedSource || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) return nullptr;
  int n = snprintf(fault_message, sizeof fault_message, "File %s could not be read\r\n", path);
  if (n < 0 || static_cast<size_t>(n) >= sizeof fault_message) return nullptr;
  void* block = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (block == MAP_FAILED) return nullptr;
  fault_message_size = static_cast<size_t>(n);
  mapped_table = static_cast<const char*>(block);
  mapped_size = size;
  mapped_device = st.st_dev;
  mapped_inode = st.st_ino;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_table_fault;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
  return mapped_table;
}

// The temporary file the fault handler removes, if any.
static void remove_on_fault(const std::string& temp_path) {
  if (temp_path.size() < sizeof temp_path_for_fault) {
    memcpy(temp_path_for_fault, temp_path.c_str(), temp_path.size() + 1);
  }
}

static void remove_nothing_on_fault() {
  temp_path_for_fault[0] = '\0';
}

// Writing a file in place empties it first. If that file is the mapped
// table, the mapping would lose its pages: give it a copy of its own first,
// at the same address.
static bool detach_table_from(const struct stat& st) {
  if (!mapped_table || st.st_dev != mapped_device || st.st_ino != mapped_inode) return true;
  size_t bytes = static_cast<size_t>(mapped_size);
  void* copy = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return false;
  memcpy(copy, mapped_table, bytes);
  void* moved =
      mremap(copy, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, const_cast<char*>(mapped_table));
  if (moved == MAP_FAILED) {
    munmap(copy, bytes);
    return false;
  }
  mapped_table = nullptr;
  return true;
}
#else
// Elsewhere tables are read; nothing is mapped.
const char* source_map(int, const char*, int64_t) {
  return nullptr;
}
static bool detach_table_from(const struct stat&) {
  return true;
}
static void remove_on_fault(const std::string&) {}
static void remove_nothing_on_fault() {}
#endif

// Follows a chain of symbolic links to the file at its end, so that a linked
// destination stays a link. Gives up after as many hops as the kernel allows.
static std::string resolve_links(const char* path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(current.c_str(), &target[0], target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    if (target[0] == '/') {
      current = target;
    } else {
      size_t slash = current.rfind('/');
      current =
          (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
    }
  }
  return current;
}

static int create_temp_beside(const std::string& target, std::string* temp_path) {
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(getpid()) * 2654435761u ^
                  static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    char name[64];
    snprintf(name, sizeof name, ".tambril-%d-%08x.tmp", static_cast<int>(getpid()),
             static_cast<unsigned>(seed >> 32));
    *temp_path = folder + name;
    // 0666 under the umask, as a file the tool creates directly would get.
    int fd = open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool destination_open(const char* path, Destination* destination) {
  destination->fd = -1;
  destination->replacing = false;
  destination->target_path = resolve_links(path);
  destination->temp_path.clear();
  const char* target = destination->target_path.c_str();

  struct stat st;
  bool exists = stat(target, &st) == 0;
  if (!exists && errno != ENOENT) {
    // Something in the way (a loop of links, a file used as a folder): let
    // the open say so.
    destination->fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return destination->fd >= 0;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // Devices and pipes are written where they are; a folder fails here.
    destination->fd = open(target, O_WRONLY | O_TRUNC | O_CLOEXEC);
    return destination->fd >= 0;
  }

  // An existing file must be writable, as it would have to be to write it in
  // place; opening it without emptying it checks that and loses nothing.
  int in_place = -1;
  if (exists) {
    in_place = open(target, O_WRONLY | O_CLOEXEC);
    if (in_place < 0) return false;
  }

  int temp = create_temp_beside(destination->target_path, &destination->temp_path);
  if (temp >= 0) {
    if (exists) {
      fchmod(temp, st.st_mode & 07777);
      close(in_place);
    }
    destination->fd = temp;
    destination->replacing = true;
    remove_on_fault(destination->temp_path);
    return true;
  }
  destination->temp_path.clear();

  if (!exists) {
    destination->fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return destination->fd >= 0;
  }
  if (!detach_table_from(st) || ftruncate(in_place, 0) != 0) {
    close(in_place);
    return false;
  }
  destination->fd = in_place;
  return true;
}

bool destination_write(Destination* destination, const char* data, size_t size) {
  return write_all(destination->fd, data, size);
}

bool destination_commit(Destination* destination) {
  remove_nothing_on_fault();
  bool ok = close(destination->fd) == 0;
  destination->fd = -1;
  if (!destination->replacing) return ok;
  if (ok) ok = rename(destination->temp_path.c_str(), destination->target_path.c_str()) == 0;
  if (!ok) unlink(destination->temp_path.c_str());
  return ok;
}

void destination_abort(Destination* destination) {
  remove_nothing_on_fault();
  if (destination->fd >= 0) close(destination->fd);
  destination->fd = -1;
  if (destination->replacing) unlink(destination->temp_path.c_str());
}
