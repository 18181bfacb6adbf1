// The replacement with a fault in each of its primitives in turn, in
// process: either the header is complete, or the run fails and the old file
// is exactly as it was; nothing is left beside it, no descriptor stays open
// and every hold on interruptions is released.

#include "destination.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cleanup.h"
#include "cli_support.h"
#include "test_files.h"

namespace {

enum Primitive {
  kOpen,
  kIdentify,
  kIdentifyPath,
  kResolve,
  kCreateTemp,
  kCopyCarried,
  kWriteAt,
  kReadAt,
  kCut,
  kReserve,
  kNameTemp,
  kReopenTemp,
  kLinkNew,
  kReplace,
  kCreateNew,
  kLock,
  kClose,
  kAllocate,
  kPrimitiveCount,
};

const char* const kPrimitiveNames[] = {
    "open_for_write", "identify", "identify_path", "resolve", "create_temp", "copy_carried",
    "write_at",       "read_at",  "cut",           "reserve", "name_temp",   "reopen_temp",
    "link_new",       "replace",  "create_new",    "lock",    "close",       "allocate",
};

// The error each primitive fails with: what the kernel gives in real life.
const int kPrimitiveErrors[] = {EACCES, EIO,   EIO,    EACCES, ENOSPC, EPERM,
                                ENOSPC, EIO,   EIO,    EFBIG,  ENOSPC, EACCES,
                                EIO,    EXDEV, EACCES, ENOLCK, EIO,    ENOMEM};

// The fault of this run: primitive `once` fails at its call number `at`;
// primitive `always`, if any, fails every time. With die_at, a signal ends
// the process just before its step number die_at (every call of a primitive
// is a step); with fail_written_close, closing the file last written to fails.
struct {
  int once = -1;
  int at = 0;
  int always = -1;
  int calls[kPrimitiveCount] = {};
  int hold_depth = 0;
  int steps = 0;
  int die_at = 0;
  bool die_pending = false;
  bool fail_written_close = false;
  FileRef last_written = kNoFile;
} plan;

// What a handler does on a signal that ends the tool: it undoes what is
// registered, then the process ends (and the system closes its files).
[[noreturn]] void die() {
  cleanup_undo();
  _exit(0);
}

// A signal that comes while interruptions are held waits until they are not.
void step() {
  if (++plan.steps != plan.die_at) return;
  if (plan.hold_depth > 0) {
    plan.die_pending = true;
    return;
  }
  die();
}

bool fails_now(Primitive primitive) {
  step();
  int call = ++plan.calls[primitive];
  return plan.always == primitive || (plan.once == primitive && call == plan.at);
}

int error_of(Primitive primitive) {
  return kPrimitiveErrors[primitive];
}

const FileOps& real = kSystemFileOps;

int open_for_write(const char* path, FileRef* file, bool* missing) {
  if (fails_now(kOpen)) return error_of(kOpen);
  return real.open_for_write(path, file, missing);
}
int identify(FileRef file, FileIdentity* identity) {
  return fails_now(kIdentify) ? error_of(kIdentify) : real.identify(file, identity);
}
int identify_path(const std::string& path, FileIdentity* identity) {
  return fails_now(kIdentifyPath) ? error_of(kIdentifyPath) : real.identify_path(path, identity);
}
int resolve(const char* path, std::string* target, bool* only_in_place) {
  return fails_now(kResolve) ? error_of(kResolve) : real.resolve(path, target, only_in_place);
}
int create_temp(const std::string& target, FileRef like, TempFile* temp) {
  return fails_now(kCreateTemp) ? error_of(kCreateTemp) : real.create_temp(target, like, temp);
}
int copy_carried(FileRef from, TempFile* to) {
  return fails_now(kCopyCarried) ? error_of(kCopyCarried) : real.copy_carried(from, to);
}
int write_at(FileRef file, const char* data, size_t size, int64_t offset) {
  if (fails_now(kWriteAt)) return error_of(kWriteAt);
  plan.last_written = file;
  return real.write_at(file, data, size, offset);
}
int read_at(FileRef file, char* data, size_t size, int64_t offset) {
  return fails_now(kReadAt) ? error_of(kReadAt) : real.read_at(file, data, size, offset);
}
int cut(FileRef file, int64_t size) {
  return fails_now(kCut) ? error_of(kCut) : real.cut(file, size);
}
int reserve(FileRef file, int64_t size, int64_t overwritten) {
  return fails_now(kReserve) ? error_of(kReserve) : real.reserve(file, size, overwritten);
}
int name_temp(TempFile* temp) {
  return fails_now(kNameTemp) ? error_of(kNameTemp) : real.name_temp(temp);
}
int reopen_temp(TempFile* temp) {
  return fails_now(kReopenTemp) ? error_of(kReopenTemp) : real.reopen_temp(temp);
}
int link_new(TempFile* temp) {
  return fails_now(kLinkNew) ? error_of(kLinkNew) : real.link_new(temp);
}
int replace(TempFile* temp) {
  return fails_now(kReplace) ? error_of(kReplace) : real.replace(temp);
}
int create_new(const std::string& target, FileRef* file) {
  return fails_now(kCreateNew) ? error_of(kCreateNew) : real.create_new(target, file);
}
int lock(FileRef file) {
  return fails_now(kLock) ? error_of(kLock) : real.lock(file);
}
int close_file(FileRef file) {
  // A failed close still closes, as on every system.
  int error = real.close(file);
  if (plan.fail_written_close && file == plan.last_written) {
    plan.last_written = kNoFile;
    error = EIO;
  }
  return fails_now(kClose) ? error_of(kClose) : error;
}
void* allocate(size_t size) {
  return fails_now(kAllocate) ? nullptr : malloc(size);
}
void hold() {
  step();
  ++plan.hold_depth;
  real.hold_interruptions();
}
void release() {
  --plan.hold_depth;
  real.release_interruptions();
  if (plan.hold_depth == 0 && plan.die_pending) die();
}

const FileOps kFaultyOps = {
    open_for_write,
    identify,
    identify_path,
    real.identify_stdout,
    resolve,
    create_temp,
    copy_carried,
    write_at,
    read_at,
    cut,
    reserve,
    real.set_modified,
    real.start_writeback,
    real.widen_pipe,
    name_temp,
    reopen_temp,
    link_new,
    replace,
    create_new,
    real.remove,
    lock,
    close_file,
    allocate,
    hold,
    release,
};

int open_descriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// A header of a few megabytes, so that it is gathered in more than one
// block, written in a few pieces.
const std::string& new_header() {
  static const std::string header = [] {
    std::string text;
    for (int i = 0; text.size() < (5u << 19); ++i)
      text += "  TEXTSTR_ID" + std::to_string(i) + ",\r\n";
    return text;
  }();
  return header;
}

bool write_header(Destination* d) {
  const std::string& header = new_header();
  const size_t kPiece = 256 << 10;
  for (size_t at = 0; at < header.size(); at += kPiece) {
    size_t size = header.size() - at < kPiece ? header.size() - at : kPiece;
    if (!destination_write(d, header.data() + at, size)) return false;
  }
  return true;
}

struct Scenario {
  const char* name;
  std::string old;  // kMissing: no file
  bool hard_link;   // a second name for it, e.h
  int always;       // a primitive that always fails, or -1
  DestinationMode mode;
};

// The old file's modification time, long past: a failed run leaves it so.
const time_t kOldTime = 1000000000;

time_t modified_at(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

void prepare(const Scenario& s, const ScratchFolder& folder) {
  if (s.old != kMissing) {
    write_file(folder / "d.h", s.old);
    struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, (folder / "d.h").c_str(), times, 0), 0);
  }
  if (s.hard_link) {
    EXPECT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  }
}

// One conversion to d.h in a prepared folder under the plan; false when it
// reported a failure, and then its step and error are set.
bool convert(const ScratchFolder& folder, DestinationMode* mode, std::string* failed_step) {
  std::string path = folder / "d.h";
  Destination d;
  if (!destination_open(path.c_str(), &kFaultyOps, false, nullptr, &d)) {
    EXPECT_NE(d.failed_step, nullptr);
    *failed_step = d.failed_step ? d.failed_step : "";
    return false;
  }
  *mode = d.mode;
  bool ok = write_header(&d);
  if (ok) {
    ok = destination_commit(&d);
  } else {
    destination_abort(&d);
  }
  if (!ok) {
    EXPECT_NE(d.failed_step, nullptr);
    EXPECT_NE(d.error, 0) << d.failed_step;
    *failed_step = d.failed_step ? d.failed_step : "";
  }
  return ok;
}

bool run(const Scenario& s, const ScratchFolder& folder, DestinationMode* mode,
         std::string* failed_step) {
  prepare(s, folder);
  return convert(folder, mode, failed_step);
}

// Every way of writing the header, each of them once.
std::vector<Scenario> every_way() {
  return {
      {"new file", kMissing, false, -1, kDestinationNew},
      {"replaced file", "old", false, -1, kDestinationReplace},
      {"linked file, grown in place", "old", true, -1, kDestinationInPlace},
      {"linked file, shrunk in place", std::string(6u << 20, 'x'), true, -1, kDestinationInPlace},
      {"refused rename, then in place", "old", false, kReplace, kDestinationReplace},
      {"no temporary file, new file made", kMissing, false, kCreateTemp, kDestinationCreated},
      {"no temporary file, in place", "old", false, kCreateTemp, kDestinationInPlace},
      {"no replacement with what it carries", "old", false, kCopyCarried, kDestinationInPlace},
  };
}

TEST(Destination, EveryPrimitiveFailingAtEveryCall) {
  const std::vector<Scenario> scenarios = every_way();
  const int descriptors = open_descriptors();
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A run without a fault counts each primitive's calls; then each call
    // of each fails in a run of its own.
    plan = {};
    plan.always = s.always;
    int calls[kPrimitiveCount] = {};
    {
      ScratchFolder folder;
      DestinationMode mode = kDestinationStream;
      std::string step;
      ASSERT_TRUE(run(s, folder, &mode, &step)) << step;
      EXPECT_EQ(mode, s.mode);
      EXPECT_EQ(read_file(folder / "d.h"), new_header());
      std::copy(plan.calls, plan.calls + kPrimitiveCount, calls);
    }
    for (int primitive = 0; primitive < kPrimitiveCount; ++primitive) {
      if (primitive == s.always) continue;
      for (int at = 1; at <= calls[primitive]; ++at) {
        SCOPED_TRACE(std::string(kPrimitiveNames[primitive]) + " fails at call " +
                     std::to_string(at));
        plan = {};
        plan.always = s.always;
        plan.once = primitive;
        plan.at = at;
        ScratchFolder folder;
        DestinationMode mode = kDestinationStream;
        std::string step;
        bool ok = run(s, folder, &mode, &step);
        // A failed close may come after the header is in place; an
        // overwrite that fails part way puts the old bytes back.
        std::string want_header = ok ? new_header() : s.old;
        Files left = folder_contents(folder.path);
        std::string now = left.count("d.h") ? left["d.h"] : kMissing;
        if (step == "close" && now == new_header()) want_header = new_header();
        Files want;
        if (want_header != kMissing) want["d.h"] = want_header;
        if (s.hard_link) want["e.h"] = want_header;
        EXPECT_TRUE(left == want) << "files differ after a failure at " << step;
        if (want_header == s.old && s.old != kMissing) {
          EXPECT_EQ(modified_at(folder / "d.h"), kOldTime) << "a newer time after " << step;
        }
        EXPECT_EQ(plan.hold_depth, 0);
        EXPECT_EQ(open_descriptors(), descriptors);
      }
    }
  }
}

TEST(Destination, SignalAtEveryStepLeavesTheOldFileOrTheHeader) {
  // The tool dies of a signal just before each step in turn (in a child
  // process, which undoes what is registered, as the handler does): the old
  // file or the whole header remains, and nothing beside it.
  for (const Scenario& s : every_way()) {
    SCOPED_TRACE(s.name);
    int steps = 0;
    {
      plan = {};
      plan.always = s.always;
      ScratchFolder folder;
      DestinationMode mode = kDestinationStream;
      std::string step_name;
      prepare(s, folder);
      ASSERT_TRUE(convert(folder, &mode, &step_name)) << step_name;
      steps = plan.steps;
    }
    // One more: after the last step, with the header in place.
    for (int die_at = 1; die_at <= steps + 1; ++die_at) {
      SCOPED_TRACE("signal before step " + std::to_string(die_at) + " of " + std::to_string(steps));
      ScratchFolder folder;
      prepare(s, folder);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        plan = {};
        plan.always = s.always;
        plan.die_at = die_at;
        DestinationMode mode = kDestinationStream;
        std::string step_name;
        convert(folder, &mode, &step_name);
        die();
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      Files left = folder_contents(folder.path);
      std::string now = left.count("d.h") ? left["d.h"] : kMissing;
      EXPECT_TRUE(now == s.old || now == new_header()) << now.size() << " bytes in d.h";
      Files want;
      if (now != kMissing) want["d.h"] = now;
      if (s.hard_link) want["e.h"] = now;
      EXPECT_TRUE(left == want) << left.size() << " names left";
    }
  }
}

TEST(Destination, FailedCloseOfTheWrittenFileFailsTheRun) {
  // The bytes may not all have reached the file: a replacement is not put in
  // place, a new file is not left, and the run fails even where the old
  // bytes are already overwritten.
  for (const Scenario& s : every_way()) {
    SCOPED_TRACE(s.name);
    plan = {};
    plan.always = s.always;
    plan.fail_written_close = true;
    ScratchFolder folder;
    DestinationMode mode = kDestinationStream;
    std::string step;
    EXPECT_FALSE(run(s, folder, &mode, &step));
    EXPECT_EQ(step, "close");
    const std::string& want = s.mode == kDestinationInPlace ? new_header() : s.old;
    Files left = folder_contents(folder.path);
    Files expected;
    if (want != kMissing) expected["d.h"] = want;
    if (s.hard_link) expected["e.h"] = want;
    EXPECT_TRUE(left == expected) << left.size() << " names left";
  }
}

// One conversion of the header to path with these primitives; its outcome.
bool convert_with(const FileOps* ops, const std::string& path) {
  Destination d;
  if (!destination_open(path.c_str(), ops, false, nullptr, &d)) return false;
  if (!write_header(&d)) {
    destination_abort(&d);
    return false;
  }
  return destination_commit(&d);
}

// The folder that a replacement is made in, swapped for another by the
// folder's owner just before: sub/ becomes a link to the folder only root
// writes.
struct {
  std::string top;
} swap;

int create_temp_after_a_swap(const std::string& target, FileRef like, TempFile* temp) {
  EXPECT_EQ(rename((swap.top + "/sub").c_str(), (swap.top + "/hers").c_str()), 0);
  EXPECT_EQ(symlink("roots", (swap.top + "/sub").c_str()), 0);
  return real.create_temp(target, like, temp);
}

TEST(Destination, FolderSwappedInThePathChangesNothingThere) {
  // Her folder, with her file open to everyone, is opened and checked;
  // then it is swapped for a link to a folder of root's. The file there
  // keeps its bytes, its mode and its inode; the header goes to the file
  // that was opened.
  ScratchFolder folder;
  swap.top = folder.path;
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder / "roots").c_str(), 0700), 0);
  write_file(folder / "sub/x.h", "hers");
  ASSERT_EQ(chmod((folder / "sub/x.h").c_str(), 0666), 0);
  write_file(folder / "roots/x.h", "root's");
  ASSERT_EQ(chmod((folder / "roots/x.h").c_str(), 0600), 0);
  ino_t inode = inode_of(folder / "roots/x.h");
  FileOps ops = kSystemFileOps;
  ops.create_temp = create_temp_after_a_swap;
  EXPECT_TRUE(convert_with(&ops, folder / "sub/x.h"));
  EXPECT_TRUE(folder_contents(folder / "roots") == (Files{{"x.h", "root's"}}));
  EXPECT_EQ(mode_of(folder / "roots/x.h"), 0600u);
  EXPECT_EQ(inode_of(folder / "roots/x.h"), inode);
  EXPECT_TRUE(folder_contents(folder / "hers") == (Files{{"x.h", new_header()}}));
}

// Another run's header put in place just as this run makes its replacement.
struct {
  std::string theirs;
  std::string target;
  int calls = 0;
} other_run;

int create_temp_after_another_run(const std::string& target, FileRef like, TempFile* temp) {
  if (++other_run.calls == 1) {
    EXPECT_EQ(rename(other_run.theirs.c_str(), other_run.target.c_str()), 0);
  }
  return real.create_temp(target, like, temp);
}

TEST(Destination, FileReplacedByAnotherRunMeanwhileIsNotRewritten) {
  // A reader that opened the old file keeps reading the old bytes; the run
  // replaces the other run's header as it would have replaced the old one.
  ScratchFolder folder;
  write_file(folder / "d.h", "old");
  write_file(folder / "theirs", "their header");
  other_run = {};
  other_run.theirs = folder / "theirs";
  other_run.target = folder / "d.h";
  int reader = open((folder / "d.h").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  FileOps ops = kSystemFileOps;
  ops.create_temp = create_temp_after_another_run;
  EXPECT_TRUE(convert_with(&ops, folder / "d.h"));
  char seen[16] = {};
  EXPECT_EQ(pread(reader, seen, sizeof seen, 0), 3);
  EXPECT_EQ(std::string(seen), "old");
  close(reader);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"d.h", new_header()}}));
}

// A link planted by another user in a sticky folder just after the open
// found no file there.
struct {
  std::string link;
  std::string victim;
  bool planted = false;
} planter;

int open_then_plant_a_link(const char* path, FileRef* file, bool* missing) {
  int error = real.open_for_write(path, file, missing);
  if (!planter.planted) {
    planter.planted = true;
    EXPECT_EQ(symlink(planter.victim.c_str(), planter.link.c_str()), 0);
    EXPECT_EQ(lchown(planter.link.c_str(), 65534, 65534), 0);
  }
  return error;
}

TEST(Destination, LinkPlantedAfterTheOpenIsNotFollowed) {
  // The kernel refuses such a link to the open, but the link comes after
  // it; followed, root's file elsewhere would be replaced.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to follow another user's link";
  if (protection_level("/proc/sys/fs/protected_symlinks") != 1)
    GTEST_SKIP() << "fs.protected_symlinks is off here";
  ScratchFolder folder, elsewhere;
  ASSERT_EQ(chmod(folder.path.c_str(), 01777), 0);
  write_file(elsewhere / "victim.h", "precious");
  planter = {};
  planter.link = folder / "d.h";
  planter.victim = elsewhere / "victim.h";
  FileOps ops = kSystemFileOps;
  ops.open_for_write = open_then_plant_a_link;
  EXPECT_FALSE(convert_with(&ops, folder / "d.h"));
  EXPECT_TRUE(folder_contents(elsewhere.path) == (Files{{"victim.h", "precious"}}));
}

// A full copy-on-write file system: reserving says the overwrite will not
// fit, and every byte written takes room of which a megabyte is left, the
// bytes put back after a failed overwrite too.
int64_t room_left = 0;

int reserve_without_room(FileRef, int64_t, int64_t) {
  return ENOSPC;
}

int write_at_while_room_lasts(FileRef file, const char* data, size_t size, int64_t offset) {
  if (static_cast<int64_t>(size) > room_left) {
    room_left = 0;
    return ENOSPC;
  }
  room_left -= static_cast<int64_t>(size);
  return real.write_at(file, data, size, offset);
}

TEST(Destination, OverwriteThatCannotFitLeavesTheOldBytesUntouched) {
  ScratchFolder folder;
  std::string old(3u << 20, 'o');
  write_file(folder / "d.h", old);
  ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  room_left = int64_t{1} << 20;
  FileOps ops = kSystemFileOps;
  ops.reserve = reserve_without_room;
  ops.write_at = write_at_while_room_lasts;
  EXPECT_FALSE(convert_with(&ops, folder / "d.h"));
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"d.h", old}, {"e.h", old}}));
}

int writes_seen = 0;

int write_at_counting(FileRef file, const char* data, size_t size, int64_t offset) {
  ++writes_seen;
  return real.write_at(file, data, size, offset);
}

TEST(Destination, FileSizeLimitIsFoundBeforeAnyOldByteIsWritten) {
  // A header past the limit, for a file rewritten in place: readers of the
  // file, and a crash meanwhile, never meet a half-made attempt.
  ScratchFolder folder;
  std::string old(3u << 20, 'o');
  write_file(folder / "d.h", old);
  ASSERT_EQ(link((folder / "d.h").c_str(), (folder / "e.h").c_str()), 0);
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit limited = was;
  limited.rlim_cur = 1 << 20;
  void (*was_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  writes_seen = 0;
  FileOps ops = kSystemFileOps;
  ops.write_at = write_at_counting;
  bool ok = convert_with(&ops, folder / "d.h");
  int writes_at_the_limit = writes_seen;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
  signal(SIGXFSZ, was_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(writes_at_the_limit, 0);
  EXPECT_TRUE(folder_contents(folder.path) == (Files{{"d.h", old}, {"e.h", old}}));
}

// The permission bits of the replacement when it is given what the old
// file carries.
mode_t replacement_mode = 0;

int copy_carried_noting_the_mode(FileRef from, TempFile* to) {
  struct stat st;
  EXPECT_EQ(fstat(static_cast<int>(to->file), &st), 0);
  replacement_mode = st.st_mode & 07777;
  return real.copy_carried(from, to);
}

TEST(Destination, ReplacementIsPrivateUntilItCarriesTheOldOwnerAndMode) {
  // Until then its group is the folder's (a set-group-ID folder), not the
  // old file's: the old file's mode would let that group read it.
  ScratchFolder folder;
  write_file(folder / "d.h", "old");
  ASSERT_EQ(chmod((folder / "d.h").c_str(), 0640), 0);
  FileOps ops = kSystemFileOps;
  ops.copy_carried = copy_carried_noting_the_mode;
  EXPECT_TRUE(convert_with(&ops, folder / "d.h"));
  EXPECT_EQ(replacement_mode & 077, 0u);
  EXPECT_EQ(mode_of(folder / "d.h"), 0640u);
  EXPECT_EQ(read_file(folder / "d.h"), new_header());
}

}  // namespace
