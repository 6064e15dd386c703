// The names of folders kept between lookups, and when they are trusted.
//
// A path that does not exist as written is looked up name by name without
// regard to case (path.cpp), and proving that a new file's name has no
// match takes every name of its folder. Reading the folder for each new
// file makes writing n files into one folder cost n squared; so a folder's
// names are read once and kept, and every change to the folder is applied
// to them as the system reports it.
//
// The invariant: the names kept for a folder are its names as of the last
// drain of the change queue, for every change that completed before that
// drain. It holds because
// - a folder's names are kept only under an inotify watch on that very
//   folder (added through the descriptor its identity was taken from, before
//   its names are read), and the kernel queues a change's event inside the
//   call that makes it, before that call returns, whichever process makes
//   it, ours or another;
// - each lookup opens the folder, takes its identity (device and inode),
//   then drains the queue and only then consults the kept names, so a
//   change that completed before the lookup began has been applied. The
//   events of a name's changes arrive in order, and the last one says
//   whether it is there (created or moved in: there; deleted or moved out:
//   not), so applying events that overlap the first read of the names
//   leaves the same names as applying them after it;
// - a folder that is removed reports itself removed (its names are then
//   dropped) before its inode can be reused by another folder; a full queue
//   (the kernel's report that events were lost) drops every kept folder;
// - names are kept only on local file systems, where every change passes
//   through this kernel; on a network or user-space file system a change
//   made elsewhere reports nothing, so there each lookup reads the folder
//   again, as does every lookup when the watch cannot be made;
// - a child made by fork does not share its parent's queue: the child drops
//   everything and makes a queue of its own (pthread_atfork), so neither
//   takes the other's events.
// Nothing else in the layer tells this file of its own creates, moves and
// deletes: they reach it through the same queue as everyone else's.
//
// Bounds: at most kMaxFolders folders and about kMaxKeptBytes of names are
// kept; the folder used longest ago goes first, and a folder bigger than
// the whole bound is read again for each lookup.
#include "folder_names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kMaxFolders = 64;
constexpr size_t kMaxKeptBytes = size_t{64} << 20;
// What a kept name costs beyond its bytes (twice: as found and folded), a
// rough figure for the bound above.
constexpr size_t kNameOverhead = 160;

constexpr uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR;

std::atomic<uint64_t> listings{0};

char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(const char* name) {
  std::string folded(name);
  for (char& c : folded) c = FoldCase(c);
  return folded;
}

size_t CostOf(const std::string& name) { return 2 * name.size() + kNameOverhead; }

// One folder's names: by their folded form, each with the names that fold
// to it in byte order.
struct KeptFolder {
  dev_t device = 0;
  ino_t inode = 0;
  int watch = -1;
  uint64_t lastUse = 0;
  size_t bytes = 0;
  std::unordered_map<std::string, std::set<std::string>> names;

  void Add(const char* name) {
    std::set<std::string>& variants = names[Folded(name)];
    if (variants.insert(name).second) bytes += CostOf(name);
  }
  void Remove(const char* name) {
    auto found = names.find(Folded(name));
    if (found == names.end() || found->second.erase(name) == 0) return;
    bytes -= CostOf(name);
    if (found->second.empty()) names.erase(found);
  }
};

struct Kept {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  int queue = -1;  // the inotify descriptor; -1 until first needed
  bool queueFailed = false;
  uint64_t clock = 0;
  size_t bytes = 0;
  std::vector<KeptFolder> folders;
};

Kept& State() {
  static Kept* kept = new Kept;  // never destroyed: lookups may run at exit
  return *kept;
}

// Drops folders[index]; `unwatch` when the kernel still has its watch.
void Drop(Kept& kept, size_t index, bool unwatch) {
  if (unwatch) inotify_rm_watch(kept.queue, kept.folders[index].watch);
  kept.bytes -= kept.folders[index].bytes;
  if (index + 1 != kept.folders.size()) kept.folders[index] = std::move(kept.folders.back());
  kept.folders.pop_back();
}

void DropAll(Kept& kept) {
  while (!kept.folders.empty()) Drop(kept, kept.folders.size() - 1, true);
}

KeptFolder* ByWatch(Kept& kept, int watch, size_t* index) {
  for (size_t i = 0; i < kept.folders.size(); ++i) {
    if (kept.folders[i].watch == watch) {
      *index = i;
      return &kept.folders[i];
    }
  }
  return nullptr;
}

void Apply(Kept& kept, const inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    DropAll(kept);
    return;
  }
  size_t index = 0;
  KeptFolder* folder = ByWatch(kept, event.wd, &index);
  if (folder == nullptr) return;
  if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
    Drop(kept, index, (event.mask & IN_IGNORED) == 0);
    return;
  }
  if (event.len == 0) return;
  const size_t before = folder->bytes;
  if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) folder->Add(event.name);
  if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) folder->Remove(event.name);
  kept.bytes = kept.bytes - before + folder->bytes;
}

// Applies every event queued so far. A queue that cannot be read any more
// loses the right to keep anything.
void Drain(Kept& kept) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t got = read(kept.queue, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      DropAll(kept);
      return;
    }
    for (ssize_t at = 0; at < got;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
      Apply(kept, *event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Whether changes to a folder on this file system all pass through this
// kernel, so that its watch reports each of them.
bool IsLocal(int descriptor) {
  struct statfs info;
  if (fstatfs(descriptor, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlay (changes made through it)
      return true;
    default:
      return false;
  }
}

// Hands each name of the open folder but "." and ".." to `each`; takes the
// descriptor.
template <typename Each>
bool ReadNames(int descriptor, Each each) {
  DIR* dir = fdopendir(descriptor);
  if (dir == nullptr) {
    close(descriptor);
    return false;
  }
  listings.fetch_add(1, std::memory_order_relaxed);
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' &&
        (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0'))) {
      continue;
    }
    each(entry->d_name);
  }
  closedir(dir);
  return true;
}

std::string FirstOf(const KeptFolder& folder, const std::string& name) {
  auto found = folder.names.find(Folded(name.c_str()));
  return found == folder.names.end() ? "" : *found->second.begin();
}

// The match read straight from the folder, nothing kept; takes the descriptor.
std::string ReadMatch(int descriptor, const std::string& name) {
  const std::string folded = Folded(name.c_str());
  std::string best;
  ReadNames(descriptor, [&](const char* entry) {
    if (Folded(entry) == folded && (best.empty() || best > entry)) best = entry;
  });
  return best;
}

// Makes room for `bytes` more, dropping the folders used longest ago.
void MakeRoom(Kept& kept, size_t bytes) {
  while (!kept.folders.empty() &&
         (kept.folders.size() >= kMaxFolders || kept.bytes + bytes > kMaxKeptBytes)) {
    size_t oldest = 0;
    for (size_t i = 1; i < kept.folders.size(); ++i) {
      if (kept.folders[i].lastUse < kept.folders[oldest].lastUse) oldest = i;
    }
    Drop(kept, oldest, true);
  }
}

// Watches the open folder and reads its names into a new kept folder; null
// when it cannot be watched or is too big to keep (the descriptor is then
// still the caller's).
KeptFolder* Keep(Kept& kept, int descriptor, const struct stat& info) {
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
  const int watch = inotify_add_watch(kept.queue, self, kWatchedEvents);
  if (watch < 0) return nullptr;
  size_t index = 0;
  if (ByWatch(kept, watch, &index) != nullptr) Drop(kept, index, false);  // the watch is reused
  KeptFolder folder;
  folder.device = info.st_dev;
  folder.inode = info.st_ino;
  folder.watch = watch;
  const int reading = dup(descriptor);
  if (reading < 0 || !ReadNames(reading, [&](const char* entry) { folder.Add(entry); }) ||
      folder.bytes > kMaxKeptBytes) {
    inotify_rm_watch(kept.queue, watch);
    return nullptr;
  }
  MakeRoom(kept, folder.bytes);
  kept.bytes += folder.bytes;
  kept.folders.push_back(std::move(folder));
  return &kept.folders.back();
}

// The queue, made when first needed; false when it cannot be.
bool HaveQueue(Kept& kept) {
  if (kept.queue >= 0) return true;
  if (kept.queueFailed) return false;
  kept.queue = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  kept.queueFailed = kept.queue < 0;
  return !kept.queueFailed;
}

void BeforeFork() { pthread_mutex_lock(&State().mutex); }
void AfterForkInParent() { pthread_mutex_unlock(&State().mutex); }
// The child's copy of the queue is its parent's: it lets go of it and of
// every folder kept by it, and makes its own when it next needs one.
void AfterForkInChild() {
  Kept& kept = State();
  if (kept.queue >= 0) close(kept.queue);
  kept.queue = -1;
  kept.queueFailed = false;
  kept.folders.clear();
  kept.bytes = 0;
  pthread_mutex_unlock(&kept.mutex);
}

Kept& LockedState() {
  static const int registered =
      pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
  static_cast<void>(registered);
  Kept& kept = State();
  pthread_mutex_lock(&kept.mutex);
  return kept;
}

}  // namespace

namespace vposix {

std::string FolderEntryIgnoringCase(const std::string& folder, const std::string& name) {
  const int descriptor =
      open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return "";
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !IsLocal(descriptor)) return ReadMatch(descriptor, name);
  Kept& kept = LockedState();
  std::string match;
  if (HaveQueue(kept)) {
    Drain(kept);
    KeptFolder* found = nullptr;
    for (KeptFolder& candidate : kept.folders) {
      if (candidate.device == info.st_dev && candidate.inode == info.st_ino) found = &candidate;
    }
    if (found == nullptr) found = Keep(kept, descriptor, info);
    if (found != nullptr) {
      found->lastUse = ++kept.clock;
      match = FirstOf(*found, name);
      close(descriptor);
      pthread_mutex_unlock(&kept.mutex);
      return match;
    }
  }
  pthread_mutex_unlock(&kept.mutex);
  return ReadMatch(descriptor, name);
}

uint64_t FolderListings() { return listings.load(std::memory_order_relaxed); }

}  // namespace vposix
