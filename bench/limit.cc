// The least a conversion can cost: map the table and look at every byte
// once (one memchr pass), write as many bytes as the header has, in 1 MiB
// blocks, to a temporary file beside the destination, and rename it over
// the destination. bench/compare.py times tambril against it.
//
//   limit TABLE DESTINATION HEADER_BYTES [early]
//
// With "early" it also starts the write-out to disk every 8 MiB, as tambril
// does when it replaces a file, so that the two compare like for like.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  bool early = argc == 5 && strcmp(argv[4], "early") == 0;
  if (argc != 4 && !early) return 2;
  // It renames its file over the destination: never over a device or a
  // link (as root, "/dev/null" would be replaced by a file).
  struct stat there;
  if (lstat(argv[2], &there) == 0 && !S_ISREG(there.st_mode)) return 1;
  int fd = open(argv[1], O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 1;
  size_t size = static_cast<size_t>(st.st_size);
  const char* table =
      static_cast<const char*>(size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr);
  close(fd);
  if (size && table == MAP_FAILED) return 1;
  // A byte no table here holds, so memchr looks at every one.
  const void* found = size ? memchr(table, 0x7f, size) : nullptr;

  char temp[4096];
  if (snprintf(temp, sizeof temp, "%s.limit.tmp", argv[2]) >= static_cast<int>(sizeof temp)) {
    return 1;
  }
  int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) return 1;
  static char block[1 << 20];
  memset(block, found ? 'y' : 'x', sizeof block);
  off_t written = 0, sent = 0;
  for (long long left = atoll(argv[3]); left > 0;) {
    size_t n =
        left < static_cast<long long>(sizeof block) ? static_cast<size_t>(left) : sizeof block;
    if (write(out, block, n) != static_cast<ssize_t>(n)) return 1;
    left -= static_cast<long long>(n);
    written += static_cast<off_t>(n);
#if defined(SYNC_FILE_RANGE_WRITE)
    if (early && written - sent >= (8 << 20)) {
      sync_file_range(out, sent, written - sent, SYNC_FILE_RANGE_WRITE);
      sent = written;
    }
#endif
  }
  if (close(out) != 0 || rename(temp, argv[2]) != 0) return 1;
  return 0;
}
