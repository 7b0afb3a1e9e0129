/*
 * Keeps an in-memory copy of the two data folders and answers Read and Find from it, falling back
 * to DirectDataFolder while a folder is unwatched or being rebuilt. Each lookup first calls
 * Refresh, which does several things: drains the inotify descriptor when the current event may
 * have brought news, re-adds a stale root watch, adopts finished builds, starts builds for stale
 * folders and reloads the names queued in each folder's changed set. A Build is shared between the
 * event thread and a worker (its own thread, or the Runner). The worker fills the Build, sets its
 * atomic done flag and counts up the eventfd, whose notifier calls Refresh to adopt it.
 */
#include "platform/data/cached_data_folder.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstddef>
#include <utility>

#include "data_file_read.h"
#include "platform/loop/end_of_event.h"
#include "platform/loop/epoll_event_dispatcher.h"
#include "platform/loop/guarded.h"

namespace quorvane {
namespace {

// Events meaning the watched folder itself went or its watch was dropped; TakeEvents marks the
// matching folder, or the root, stale on any of them.
constexpr std::uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// The data folder: characters/ or items/ replaced, or the folder itself moved.
constexpr std::uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// characters/ and items/: any entry added, removed, renamed, written or
// changed in its attributes, and the folder itself going.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;

// Nice value RunBuild gives each worker thread, so it yields to the event thread.
constexpr int kWorkerNice = 10;

// Slot in folders_ for a kind: kCharacter takes 0 and every other kind shares 1.
std::size_t IndexOf(DataKind kind) {
  return kind == DataKind::kCharacter ? 0 : 1;
}

// File systems whose files can change on another machine, or behind the
// kernel's back, without an inotify event here.
bool ChangesGoUnseen(const std::filesystem::path& folder) {
  struct statfs system {};
  // A folder whose file system cannot be queried is treated as one whose changes go unseen, so it
  // is read directly rather than cached.
  if (::statfs(folder.c_str(), &system) != 0) return true;
  switch (static_cast<unsigned long>(system.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return true;
    default:
      return false;
  }
}

}  // namespace

// The Runner defaults to empty, which makes StartBuild give each build its own thread.
std::unique_ptr<CachedDataFolder> CachedDataFolder::Create(const std::filesystem::path& root,
                                                           Runner runner) {
  // Non-blocking so TakeEvents can drain until EAGAIN; close-on-exec keeps the descriptor out of
  // child processes.
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return nullptr;
  std::unique_ptr<CachedDataFolder> folder(new CachedDataFolder(root, inotify, std::move(runner)));
  // rootWatch_ starts at -1, so this first Refresh adds the root watch and starts both builds; a
  // root that cannot be watched makes Create return nothing, and the destructor closes the inotify
  // descriptor.
  folder->Refresh();
  if (folder->rootWatch_ < 0) return nullptr;
  return folder;
}

// If eventfd fails, doneEvent_ is -1: workers then signal nothing, and a finished build is adopted
// at the next Refresh from a lookup or an inotify notification.
CachedDataFolder::CachedDataFolder(std::filesystem::path root, int inotify, Runner runner)
    : root_(std::move(root)),
      inotify_(inotify),
      direct_(root_),
      runner_(std::move(runner)),
      doneEvent_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  for (const DataKind kind : kDataKinds) {
    Folder& folder = folders_[IndexOf(kind)];
    folder.kind = kind;
    folder.path = root_ / DataFolderName(kind);
  }
  // Without a Qt application there are no notifiers, so changes and finished builds are taken in
  // only when Read or Find calls Refresh.
  if (QCoreApplication::instance() != nullptr) {
    notifier_ = std::make_unique<QSocketNotifier>(inotify_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
      RunGuarded("reading the data folder's changes", [this] { Refresh(); });
    });
    if (doneEvent_ >= 0) {
      doneNotifier_ = std::make_unique<QSocketNotifier>(doneEvent_, QSocketNotifier::Read);
      QObject::connect(doneNotifier_.get(), &QSocketNotifier::activated, doneNotifier_.get(),
                       [this] {
                         std::uint64_t count = 0;
                         // Reading resets the eventfd counter so the notifier stops firing; the
                         // count does not matter, since Refresh adopts every build that is done.
                         [[maybe_unused]] const auto got = ::read(doneEvent_, &count, sizeof count);
                         RunGuarded("taking in the data folder's new copy", [this] { Refresh(); });
                       });
    }
  }
}

// Cancelling first makes each running build skip its remaining names, so the joins below wait
// less; the notifiers go before their descriptors are closed.
CachedDataFolder::~CachedDataFolder() {
  for (Folder& folder : folders_) {
    if (folder.build) folder.build->cancelled = true;
  }
  for (auto& worker : workers_) worker.second.join();
  doneNotifier_.reset();
  notifier_.reset();
  if (doneEvent_ >= 0) ::close(doneEvent_);
  ::close(inotify_);
}

bool CachedDataFolder::Rebuilding() const {
  for (const Folder& folder : folders_) {
    if (folder.build) return true;
  }
  return false;
}

// The returned view points into the entry's cached bytes or into bytes_, so it holds only until
// the next call that can replace them.
std::optional<ByteView> CachedDataFolder::Read(DataKind kind, std::string_view name,
                                               const Diagnostics& diagnostics) {
  Refresh();
  Folder& folder = folders_[IndexOf(kind)];
  // An unwatched folder has no copy and one mid-rebuild has an emptied one, so both go straight to
  // the files.
  if (folder.watch < 0 || folder.build) return direct_.Read(kind, name, diagnostics);
  const auto key = DataFileKey(name);
  if (!key) return std::nullopt;
  // The index maps the key to the stored file name, which then keys entries.
  const auto found = folder.index.Find(*key);
  if (!found) return std::nullopt;
  const std::string entryName(*found);
  // RefreshEntry, Forget and RunBuild add and remove a name in index and entries together, so
  // every indexed name has an entry here.
  const Entry& entry = folder.entries.at(entryName);
  switch (entry.state) {
    case Entry::State::kCached:
      return ByteView(entry.bytes);
    case Entry::State::kFailed:
      // A failed file is reported at each lookup with the reason saved when it was loaded; it is
      // not read again until a notification reloads it.
      Report(diagnostics, DataFileReport(kind, (folder.path / entryName).string(), entry.reason));
      return std::nullopt;
    case Entry::State::kReadEachTime:
      break;
  }
  // kReadEachTime entries keep no bytes: they are read afresh into the shared bytes_ buffer each
  // time.
  const DataFileRead read =
      ReadDataFileEntry(root_, folder.path, entryName, DataFileReadLimit(kind), bytes_);
  if (read.outcome == DataFileRead::Outcome::kRead) return ByteView(bytes_);
  // kNone (the file went between listing and reading) returns nothing without a report.
  if (read.outcome == DataFileRead::Outcome::kFailed) {
    Report(diagnostics, DataFileReport(kind, (folder.path / entryName).string(), read.reason));
  }
  return std::nullopt;
}

// Same routing as Read, but returns only the stored name and reads no file.
std::optional<std::string> CachedDataFolder::Find(DataKind kind, std::string_view name) {
  Refresh();
  Folder& folder = folders_[IndexOf(kind)];
  if (folder.watch < 0 || folder.build) return direct_.Find(kind, name);
  const auto key = DataFileKey(name);
  if (!key) return std::nullopt;
  const auto found = folder.index.Find(*key);
  if (!found) return std::nullopt;
  return std::string(*found);
}

void CachedDataFolder::Refresh() {
  // Outside any event (start-up, a test by hand), every lookup reads.
  const std::uint64_t event = CurrentEventNumber();
  // One drain serves every lookup in the same event, and the dispatcher can skip even that. For
  // example, two logins in event 7 drain once; a lookup in event 8, when no wait since
  // takenAtWait_ found inotify readable, reads nothing.
  if (event == 0 || (event != eventsTakenIn_ &&
                     EpollEventDispatcher::MayHaveBecomeReadable(inotify_, takenAtWait_))) {
    // The mark is taken before the read, so a notification arriving during the drain is still
    // treated as possibly pending next time.
    takenAtWait_ = EpollEventDispatcher::WaitsSoFar();
    TakeEvents();
    eventsTakenIn_ = event;
  }
  // Unwatched, the data folder is tried again at each lookup, one failing
  // call while it stays so.
  if (rootStale_ || rootWatch_ < 0) {
    // Re-adding the root watch means the folders' copies can no longer be trusted, so every folder
    // is rebuilt; if the add fails, rootWatch_ stays negative and StartBuild leaves each folder
    // unwatched.
    rootStale_ = false;
    if (rootWatch_ >= 0) ::inotify_rm_watch(inotify_, rootWatch_);
    rootWatch_ = ::inotify_add_watch(inotify_, root_.c_str(), kRootMask);
    for (Folder& folder : folders_) folder.stale = true;
  }
  for (Folder& folder : folders_) {
    // Adopting first means a folder that also went stale retires the adopted copy in the
    // StartBuild below.
    if (folder.build && folder.build->done) Adopt(folder);
    if (folder.stale) StartBuild(folder);
    // While a build is under way, its changes wait for it.
    if (folder.build) continue;
    // Names queued during a build are reloaded only after adoption, since the listing may have
    // read them before they changed.
    for (const std::string& name : folder.changed) RefreshEntry(folder, name);
    folder.changed.clear();
  }
  // Watched only while a worker may count it up: every descriptor the event
  // loop watches costs each of its waits a little.
  if (doneNotifier_) doneNotifier_->setEnabled(Rebuilding());
}

void CachedDataFolder::TakeEvents() {
  // Each record is an inotify_event header followed by len bytes of NUL-padded name, so `at`
  // advances by both.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    // Zero or an error (EAGAIN on the non-blocking descriptor) ends the drain.
    if (got <= 0) return;  // EAGAIN: nothing more pending
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + event->len;
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      // Events were dropped, so everything is rebuilt by way of the root.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        rootStale_ = true;
      } else if (event->wd == rootWatch_) {
        if ((event->mask & kGone) != 0) rootStale_ = true;
        for (Folder& folder : folders_) {
          if (name == DataFolderName(folder.kind)) folder.stale = true;
        }
      } else {
        for (Folder& folder : folders_) {
          if (event->wd != folder.watch) continue;
          // The folder itself went, or changed its own attributes.
          if ((event->mask & kGone) != 0 || name.empty()) {
            folder.stale = true;
          } else {
            folder.changed.insert(name);
          }
        }
      }
    }
  }
}

// Starts a full relisting of the folder; the old copy is handed to the Build so it is freed off
// the event thread.
void CachedDataFolder::StartBuild(Folder& folder) {
  folder.stale = false;
  // A build under way lists the folder as it was: its result is let go.
  if (folder.build) folder.build->cancelled = true;
  folder.build.reset();
  if (folder.watch >= 0) ::inotify_rm_watch(inotify_, folder.watch);
  folder.watch = -1;
  // The old copy goes on the worker, not here: freeing 100,000 entries takes
  // a while too.
  auto build = std::make_shared<Build>();
  // exchange leaves the folder's index and entries empty.
  build->retiredIndex = std::exchange(folder.index, {});
  build->retiredEntries = std::exchange(folder.entries, {});
  folder.changed.clear();
  // With no root watch the folder stays unwatched and empty, and the retired copy is freed here
  // when `build` goes out of scope.
  if (rootWatch_ < 0) return;
  // Watched before it is listed: a change while it is listed is not missed,
  // but kept in `changed` for when the build is done.
  folder.watch = ::inotify_add_watch(inotify_, folder.path.c_str(), kFolderMask);
  if (folder.watch < 0) return;
  build->root = root_;
  build->path = folder.path;
  build->kind = folder.kind;
  folder.build = build;
  // The job holds its own shared_ptr, so a cancelled Build outlives the folder's reference until
  // the worker finishes.
  auto job = [build, doneEvent = doneEvent_] {
    RunBuild(*build);
    // done is set before the eventfd write, so the Refresh the notifier triggers sees it.
    build->done = true;
    const std::uint64_t one = 1;
    if (doneEvent >= 0) [[maybe_unused]]
      const auto put = ::write(doneEvent, &one, sizeof one);
  };
  // A build handed to the Runner is not added to workers_.
  if (runner_) {
    runner_(std::move(job));
    return;
  }
  // Workers that are done are joined here (at once), the rest at the end.
  std::erase_if(workers_, [](auto& worker) {
    if (!worker.first->done) return false;
    worker.second.join();
    return true;
  });
  workers_.emplace_back(build, std::thread(std::move(job)));
}

// Hands a finished build's copy to the folder. A build that listed nothing (unlistable, or on a
// file system whose changes go unseen) drops the watch instead, so lookups go direct until the
// folder next goes stale.
void CachedDataFolder::Adopt(Folder& folder) {
  const std::shared_ptr<Build> build = std::move(folder.build);
  if (!build->listed) {
    ::inotify_rm_watch(inotify_, folder.watch);
    folder.watch = -1;
    folder.changed.clear();
    return;
  }
  folder.index = std::move(build->index);
  folder.entries = std::move(build->entries);
}

// Frees the retired copy, then lists and loads every file of the folder.
void CachedDataFolder::RunBuild(Build& build) {
  // The event thread comes first on a busy machine.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
  build.retiredIndex.Clear();
  build.retiredEntries.clear();
  // Short-circuits: on such a file system nothing is listed and listed stays false.
  build.listed =
      !ChangesGoUnseen(build.path) && ForEachDataFileName(build.path, [&](const std::string& name) {
        if (build.cancelled) return;
        // Dot names are skipped, by the same rule as in RefreshEntry.
        if (name.empty() || name.front() == '.') return;
        if (std::optional<Entry> entry = LoadEntry(build.root, build.path, build.kind, name)) {
          build.entries.insert_or_assign(name, std::move(*entry));
          build.index.Add(name);
        }
      });
}

// Inspects the link itself: only regular files and symbolic links yield an entry; anything else,
// or a vanished name, yields nothing.
std::optional<CachedDataFolder::Entry> CachedDataFolder::LoadEntry(
    const std::filesystem::path& root, const std::filesystem::path& folder, DataKind kind,
    const std::string& name) {
  struct stat status {};
  const std::filesystem::path path = folder / name;
  if (::fstatat(AT_FDCWD, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))) {
    return std::nullopt;
  }
  Entry entry;
  // A link's target can change without an event on this folder, so it is read at each lookup.
  if (S_ISLNK(status.st_mode)) {
    entry.state = Entry::State::kReadEachTime;
  } else {
    const DataFileRead read =
        ReadDataFileEntry(root, folder, name, DataFileReadLimit(kind), entry.bytes);
    switch (read.outcome) {
      case DataFileRead::Outcome::kNone:
        // Replaced since the fstatat; its own notification follows.
        return std::nullopt;
      case DataFileRead::Outcome::kFailed:
        entry.state = Entry::State::kFailed;
        entry.reason = read.reason;
        break;
      case DataFileRead::Outcome::kRead:
        // changesElsewhere marks a file that can change without an event here; per the header, one
        // with other hard links.
        if (read.changesElsewhere) entry.state = Entry::State::kReadEachTime;
        break;
    }
  }
  // Only kCached keeps bytes, so memory is held just for files served from the copy.
  if (entry.state != Entry::State::kCached) entry.bytes = {};
  return entry;
}

// A name whose file is gone, or is no longer a regular file or link, is forgotten.
void CachedDataFolder::RefreshEntry(Folder& folder, const std::string& name) {
  if (name.empty() || name.front() == '.') return;
  std::optional<Entry> entry = LoadEntry(root_, folder.path, folder.kind, name);
  if (!entry) {
    Forget(folder, name);
    return;
  }
  folder.entries.insert_or_assign(name, std::move(*entry));
  folder.index.Add(name);
}

void CachedDataFolder::Forget(Folder& folder, const std::string& name) {
  folder.index.Remove(name);
  folder.entries.erase(name);
}

// Falls back to direct reads when inotify or the root watch is not to be had.
std::unique_ptr<DataFolder> OpenDataFolder(const std::filesystem::path& root) {
  if (auto cached = CachedDataFolder::Create(root)) return cached;
  return std::make_unique<DirectDataFolder>(root);
}

}  // namespace quorvane
