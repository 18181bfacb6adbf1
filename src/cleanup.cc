// The registry of what a fault must undo, shared by every platform.
#include "cleanup.h"

#include <atomic>
#include <cstring>

#include "interrupt.h"

// A handler may run between any two instructions of the main code: each
// entry is filled while it is off and switched on last.
static struct {
  std::atomic<bool> removes{false};
  const FileOps* remove_ops;
  FileRef remove_folder;
  char remove_name[1 << 15];

  std::atomic<bool> cuts{false};
  const FileOps* cut_ops;
  FileRef cut_file;
  int64_t cut_size;
  int64_t cut_modified;
} registry;

bool cleanup_register_removal(const FileOps* ops, FileRef folder, const char* name) {
  registry.removes = false;
  size_t size = strlen(name);
  if (size >= sizeof registry.remove_name) return false;
  interrupt_arm();
  registry.remove_ops = ops;
  registry.remove_folder = folder;
  memcpy(registry.remove_name, name, size + 1);
  registry.removes = true;
  return true;
}

void cleanup_cancel_removal() {
  registry.removes = false;
}

void cleanup_register_cut_back(const FileOps* ops, FileRef file, int64_t size, int64_t modified) {
  registry.cuts = false;
  interrupt_arm();
  registry.cut_ops = ops;
  registry.cut_file = file;
  registry.cut_size = size;
  registry.cut_modified = modified;
  registry.cuts = true;
}

void cleanup_cancel_cut_back() {
  registry.cuts = false;
}

void cleanup_undo() {
  if (registry.cuts.exchange(false)) {
    registry.cut_ops->cut(registry.cut_file, registry.cut_size);
    // Cut back, the old bytes must not look newer than the table.
    registry.cut_ops->set_modified(registry.cut_file, registry.cut_modified);
  }
  if (registry.removes.exchange(false)) {
    registry.remove_ops->remove(registry.remove_folder, registry.remove_name);
  }
}
