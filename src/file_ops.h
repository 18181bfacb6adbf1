// The file system as the destination code sees it: the few primitives each
// platform gives, in one table, so that a test can make any of them fail.
#ifndef TAMBRIL_FILE_OPS_H_
#define TAMBRIL_FILE_OPS_H_

#include <cstddef>
#include <cstdint>
#include <string>

// An open file: a descriptor on POSIX systems, a HANDLE on Windows.
typedef intptr_t FileRef;
const FileRef kNoFile = -1;

enum FileKind {
  kFileRegular,  // can be replaced or rewritten in place
  kFileStream,   // a device or a pipe: written where it is
  kFileConsole,  // a stream that is the screen the listing goes to
  kFileFolder,
};

struct FileIdentity {
  FileKind kind;
  bool known;  // volume and index tell this file from every other one
  uint64_t volume;
  uint64_t index;
  int64_t size;
  uint64_t links;
  int64_t modified;  // the modification time, in the platform's own units
};

// A volume the system would not name (Wine, for a Unix descriptor it was
// given): the index then tells the file, with the size and time as checks.
const uint64_t kUnknownVolume = ~uint64_t{0} - 1;

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  bool unknown = a.volume == kUnknownVolume || b.volume == kUnknownVolume;
  return a.known && b.known && a.index == b.index &&
         (a.volume == b.volume || (unknown && a.size == b.size && a.modified == b.modified));
}

// A new file beside the destination, to take its place once complete.
struct TempFile {
  FileRef file = kNoFile;    // open for reading and writing
  FileRef folder = kNoFile;  // POSIX: the folder that both names below are in
  std::string name;          // its name; empty while it has none
  std::string target;        // the name it is to take
};

// Every primitive returns 0 or the system's error code (errno, or
// GetLastError() on Windows); the destination code keeps the code and the
// step that gave it.
struct FileOps {
  // Opens an existing file for writing as a plain open would, without
  // emptying it; *missing when there is no such file.
  int (*open_for_write)(const char* path, FileRef* file, bool* missing);
  int (*identify)(FileRef file, FileIdentity* identity);
  int (*identify_path)(const std::string& path, FileIdentity* identity);
  int (*identify_stdout)(FileIdentity* identity);
  // Where a file that replaces path must go: the end of its chain of links.
  // *only_in_place when the path can only be written through an open file
  // (a descriptor link, or a path whose end the system cannot name).
  int (*resolve)(const char* path, std::string* target, bool* only_in_place);
  // A new file beside target, unnamed where the system allows. With like, it
  // is to replace that file, and the platform may refuse where the
  // replacement could not be undone (a folder that keeps every name).
  int (*create_temp)(const std::string& target, FileRef like, TempFile* temp);
  // Gives the replacement what the old file carries (owner, permissions,
  // ACL and extended attributes; on Windows its attributes); an error when
  // any of it cannot be given, and then the old file is rewritten instead.
  int (*copy_carried)(FileRef from, TempFile* to);
  // At offset, or at the file's own position when offset is negative.
  int (*write_at)(FileRef file, const char* data, size_t size, int64_t offset);
  int (*read_at)(FileRef file, char* data, size_t size, int64_t offset);
  int (*cut)(FileRef file, int64_t size);
  // Before a file is rewritten in place to size bytes, overwritten of them
  // old ones: an error where what the system can tell says they will not
  // fit (a file-size limit, a copy-on-write file system without the room to
  // overwrite), and room reserved where the system can.
  int (*reserve)(FileRef file, int64_t size, int64_t overwritten);
  // Sets the modification time back after a failed rewrite in place, so that
  // a build does not take the old bytes for a header just made; only a hint.
  void (*set_modified)(FileRef file, int64_t modified);
  // Asks for the bytes to be sent to disk; only a hint.
  void (*start_writeback)(FileRef file, int64_t offset, int64_t size);
  // A pipe gets the largest buffer the system gives, so that the tool waits
  // less for its reader; only a hint.
  void (*widen_pipe)(FileRef file);
  // Gives an unnamed temporary file a name of its own beside the target.
  int (*name_temp)(TempFile* temp);
  // Opens the closed, named temporary file again, for reading.
  int (*reopen_temp)(TempFile* temp);
  // Gives the temporary file the target's name, where no file had it; an
  // error_exists() when one has it now.
  int (*link_new)(TempFile* temp);
  // Puts the temporary file in the target's place in one step.
  int (*replace)(TempFile* temp);
  // Makes the target, which must not exist yet.
  int (*create_new)(const std::string& target, FileRef* file);
  // Removes a name in folder (a TempFile's), or a whole path when folder is
  // kNoFile; async-signal-safe.
  int (*remove)(FileRef folder, const char* name);
  // Waits for an exclusive advisory lock, held until the file is closed;
  // on POSIX systems an error after a few seconds, as another program may
  // hold one for good.
  int (*lock)(FileRef file);
  int (*close)(FileRef file);
  void* (*allocate)(size_t size);
  // Keeps interruptions (signals, Ctrl-C) off until released.
  void (*hold_interruptions)();
  void (*release_interruptions)();
};

// The real ones.
extern const FileOps kSystemFileOps;

// Error codes the destination code gives itself.
int error_no_memory();
int error_exists();
int error_bad_name();

#endif  // TAMBRIL_FILE_OPS_H_
