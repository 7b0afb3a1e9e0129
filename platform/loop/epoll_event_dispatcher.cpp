/*
 * Implements Qt's event dispatcher on one epoll instance. Socket notifiers are kept per descriptor
 * in watched_ and mirrored into epoll by Update, timers live in timers_, and an eventfd registered
 * at construction lets wakeUp break a wait from any thread. Each processEvents pass sends posted
 * events, waits at most until the next timer (not at all when something is already pending) and
 * records which descriptors came back readable. It then activates notifiers, then always-ready
 * descriptors, then due timers. waits_, readableAt_ and incompleteAt_ back the static readiness
 * queries, which go through the thread_local `current`.
 */
#include "platform/loop/epoll_event_dispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace quorvane {
namespace {

// Size of ready_; a wait that fills it may have left descriptors unreported, which processEvents
// notes in incompleteAt_.
constexpr int kReadyAtOnce = 64;
// Returned events that wake each notifier type, indexed like Watched::notifiers; an error or
// hang-up wakes read and write alike.
constexpr std::uint32_t kWakesRead = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;
constexpr std::uint32_t kWakesWrite = EPOLLOUT | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kWakesException = EPOLLPRI;
constexpr std::uint32_t kWakes[3] = {kWakesRead, kWakesWrite, kWakesException};
// What each type asks epoll for; EPOLLHUP and EPOLLERR are reported without being asked.
constexpr std::uint32_t kInterest[3] = {EPOLLIN, EPOLLOUT, EPOLLPRI};

int IndexOf(QSocketNotifier::Type type) {
  switch (type) {
    case QSocketNotifier::Read:
      return 0;
    case QSocketNotifier::Write:
      return 1;
    case QSocketNotifier::Exception:
      return 2;
  }
  return 0;
}

// This thread's dispatcher, for the readiness questions of its readers.
thread_local EpollEventDispatcher* current = nullptr;

}  // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject* parent)
    : QAbstractEventDispatcher(parent),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wakeEvent_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      ready_(kReadyAtOnce) {
  epoll_event wake{.events = EPOLLIN, .data = {.fd = wakeEvent_}};
  if (epoll_ < 0 || wakeEvent_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeEvent_, &wake) != 0) {
    throw std::runtime_error("cannot set up the event loop's epoll");
  }
  // A dispatcher made later on this thread takes over `current`; the destructor clears it only
  // while it still points here.
  current = this;
}

EpollEventDispatcher::~EpollEventDispatcher() {
  if (current == this) current = nullptr;
  ::close(wakeEvent_);
  ::close(epoll_);
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  Watched& watched = watched_[fd];
  watched.notifiers[IndexOf(notifier->type())] = notifier;
  // Waits before this count did not watch fd for reading, so MayHaveBecomeReadable answers true
  // for any earlier mark.
  if (notifier->type() == QSocketNotifier::Read) watched.readWatchedSince = waits_;
  Update(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
  const int fd = static_cast<int>(notifier->socket());
  const auto found = watched_.find(fd);
  if (found == watched_.end()) return;
  QSocketNotifier*& slot = found->second.notifiers[IndexOf(notifier->type())];
  // Cleared only if it is this notifier, so unregistering one that was replaced leaves its
  // successor in place.
  if (slot == notifier) slot = nullptr;
  Update(fd);
}

void EpollEventDispatcher::Update(int fd) {
  // Both callers create or find the entry first.
  Watched& watched = watched_.at(fd);
  std::uint32_t events = 0;
  for (int type = 0; type < 3; ++type) {
    if (watched.notifiers[type] != nullptr) events |= kInterest[type];
  }
  using In = Watched::In;
  if (events == 0) {
    if (watched.in == In::kEpoll) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    // Removing the last notifier also drops its always-ready count, keeping alwaysReady_ equal to
    // the entries marked so.
    if (watched.in == In::kAlwaysReady) --alwaysReady_;
    watched_.erase(fd);
    return;
  }
  // A descriptor epoll refused stays always ready until its last notifier goes.
  if (watched.in == In::kAlwaysReady) return;
  epoll_event interest{.events = events, .data = {.fd = fd}};
  const int first = watched.in == In::kEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (::epoll_ctl(epoll_, first, fd, &interest) == 0) {
    watched.in = In::kEpoll;
    return;
  }
  // A descriptor closed while watched leaves epoll by itself (MOD finds
  // nothing); one of an earlier life may still be in (ADD finds it).
  if ((errno == ENOENT && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &interest) == 0) ||
      (errno == EEXIST && ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &interest) == 0)) {
    watched.in = In::kEpoll;
    return;
  }
  // epoll_ctl gives EPERM for a descriptor that does not support epoll, such as a regular file.
  const bool regularFile = errno == EPERM;
  if (watched.in == In::kEpoll) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  if (!regularFile) {
    // Closed already (EBADF): there is nothing to wait for.
    watched.in = In::kNothing;
    return;
  }
  // poll calls a regular file ready for everything, always.
  watched.in = In::kAlwaysReady;
  ++alwaysReady_;
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject* object) {
  // The first deadline is one interval from registration.
  timers_[timerId] = {interval, timerType, object,
                      Clock::now() + std::chrono::milliseconds(interval)};
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
  return timers_.erase(timerId) > 0;
}

bool EpollEventDispatcher::unregisterTimers(QObject* object) {
  return std::erase_if(timers_,
                       [object](const auto& timer) { return timer.second.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(
    QObject* object) const {
  QList<TimerInfo> found;
  for (const auto& [id, timer] : timers_) {
    if (timer.object == object) found.push_back({id, static_cast<int>(timer.interval), timer.type});
  }
  return found;
}

int EpollEventDispatcher::remainingTime(int timerId) {
  const auto found = timers_.find(timerId);
  if (found == timers_.end()) return -1;
  // Rounded up, so 0.3 ms left reports 1; an overdue timer reports 0.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(found->second.deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

void EpollEventDispatcher::wakeUp() {
  // Only the first of several wake-ups writes; the loop clears the flag when it reads the eventfd.
  if (wakeUpPending_.exchange(true)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wakeEvent_, &one, sizeof one);
}

void EpollEventDispatcher::interrupt() {
  // interrupted_ stops the rest of the current pass's activations and timers.
  interrupted_ = true;
  wakeUp();
}

int EpollEventDispatcher::TimeToNextTimer(Clock::time_point now) const {
  int soonest = -1;
  for (const auto& [id, timer] : timers_) {
    // A timer whose handler is on the stack cannot fire, so it does not shorten the wait.
    if (timer.running) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timer.deadline - now).count();
    // Clamped to a day so the int cannot overflow; a deadline 90 ms off gives 90, an overdue one
    // 0, which makes epoll_wait return at once.
    const int wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, 24 * 3600 * 1000));
    if (soonest < 0 || wait < soonest) soonest = wait;
  }
  return soonest;
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
  interrupted_ = false;
  emit awake();
  QCoreApplication::sendPostedEvents();

  // Posted wake-ups and always-ready descriptors are pending work, so the wait polls with timeout
  // 0.
  const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !interrupted_ &&
                       !wakeUpPending_ && alwaysReady_ == 0;
  int timeout = 0;
  if (mayWait) {
    // -1 when there are no timers: epoll_wait blocks until a descriptor is ready.
    timeout = TimeToNextTimer(Clock::now());
    emit aboutToBlock();
  }
  int count = ::epoll_wait(epoll_, ready_.data(), static_cast<int>(ready_.size()), timeout);
  if (mayWait) emit awake();
  // Counted for every wait, blocking or not, since each tells MayHaveBecomeReadable what was
  // ready.
  ++waits_;
  // A full list may have left some out; EINTR (a signal, handled through the
  // signal descriptor) reports nothing.
  if (count < 0 || static_cast<std::size_t>(count) == ready_.size()) incompleteAt_ = waits_;
  if (count < 0) count = 0;
  // All of the wait's news first: a handler may ask about a descriptor whose
  // own notifier comes after it.
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = ready_[static_cast<std::size_t>(i)];
    if ((event.events & kWakesRead) == 0) continue;
    const auto fd = static_cast<std::size_t>(event.data.fd);
    if (fd >= readableAt_.size()) readableAt_.resize(fd + 1);
    readableAt_[fd] = waits_;
  }

  bool handled = false;
  const bool sockets = !(flags & QEventLoop::ExcludeSocketNotifiers);
  for (int i = 0; i < count; ++i) {
    const int fd = ready_[static_cast<std::size_t>(i)].data.fd;
    // Drains the wake eventfd and clears the flag so the next wakeUp writes again.
    if (fd == wakeEvent_) {
      std::uint64_t wakes = 0;
      [[maybe_unused]] const auto got = ::read(wakeEvent_, &wakes, sizeof wakes);
      wakeUpPending_ = false;
      handled = true;
      continue;
    }
    if (sockets && !interrupted_) {
      handled |= Activate(fd, ready_[static_cast<std::size_t>(i)].events);
    }
  }
  if (sockets && alwaysReady_ > 0 && !interrupted_) handled |= ActivateAlwaysReady();
  if (!(flags & QEventLoop::X11ExcludeTimers) && !interrupted_) handled |= FireTimers();
  return handled;
}

std::uint64_t EpollEventDispatcher::WaitsSoFar() {
  // 0 when no dispatcher of this kind runs this thread's loop; waits_ starts at 1, so such a mark
  // always precedes any wait.
  return current == nullptr || QAbstractEventDispatcher::instance() != current ? 0
                                                                               : current->waits_;
}

bool EpollEventDispatcher::MayHaveBecomeReadable(int fd, std::uint64_t mark) {
  // Another loop, or none: nothing is known.
  if (current == nullptr || QAbstractEventDispatcher::instance() != current) return true;
  // No wait since the mark: no readiness can have been reported.
  if (current->waits_ == mark) return false;
  const auto found = current->watched_.find(fd);
  if (found == current->watched_.end()) return true;
  const Watched& watched = found->second;
  // Without a read notifier in epoll, the waits said nothing about this descriptor.
  if (watched.in != Watched::In::kEpoll || watched.notifiers[0] == nullptr) return true;
  const auto index = static_cast<std::size_t>(fd);
  const bool readable = index < current->readableAt_.size() && current->readableAt_[index] > mark;
  // For example, with mark 5, readableAt_[fd] of 6 gives true; with readableAt_ 4, incompleteAt_ 3
  // and readWatchedSince 2 it gives false.
  return watched.readWatchedSince > mark || readable || current->incompleteAt_ > mark;
}

// The notifiers are looked up afresh for each type: a handler may have
// disabled or deleted another notifier of the same descriptor.
bool EpollEventDispatcher::Activate(int fd, std::uint32_t events) {
  bool activated = false;
  for (int type = 0; type < 3; ++type) {
    if ((events & kWakes[type]) == 0) continue;
    const auto found = watched_.find(fd);
    if (found == watched_.end()) return activated;
    QSocketNotifier* notifier = found->second.notifiers[type];
    if (notifier == nullptr) continue;
    QEvent activation(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &activation);
    activated = true;
  }
  return activated;
}

bool EpollEventDispatcher::ActivateAlwaysReady() {
  // The descriptors are copied first: handlers may add or remove entries of watched_ while it
  // would be iterated.
  std::vector<int> fds;
  for (const auto& [fd, watched] : watched_) {
    if (watched.in == Watched::In::kAlwaysReady) fds.push_back(fd);
  }
  bool activated = false;
  for (const int fd : fds) activated |= Activate(fd, kWakesRead | kWakesWrite | kWakesException);
  return activated;
}

// Due timers fire in deadline order; each is looked up again before it fires,
// since an earlier one's handler may have stopped it.
bool EpollEventDispatcher::FireTimers() {
  const Clock::time_point now = Clock::now();
  // Collected first, then sorted by deadline, with the id breaking ties.
  std::vector<std::pair<Clock::time_point, int>> due;
  for (const auto& [id, timer] : timers_) {
    if (!timer.running && timer.deadline <= now) due.emplace_back(timer.deadline, id);
  }
  std::sort(due.begin(), due.end());
  for (const auto& [deadline, id] : due) {
    const auto found = timers_.find(id);
    if (found == timers_.end() || found->second.running) continue;
    Timer& timer = found->second;
    const auto interval = std::chrono::milliseconds(timer.interval);
    // A precise timer keeps its phase. With a 100 ms interval and deadline 1000 fired at 1030, the
    // next deadline is 1100; fired at 1250, it becomes 1350. A coarse one fired at 1030 gets 1130.
    if (timer.type == Qt::PreciseTimer) {
      timer.deadline += interval;
      if (timer.deadline <= now) timer.deadline = now + interval;
    } else {
      timer.deadline = now + interval;
    }
    // running stops a nested processEvents inside the handler from firing it again.
    timer.running = true;
    QObject* object = timer.object;
    QTimerEvent event(id);
    QCoreApplication::sendEvent(object, &event);
    // Looked up again, since the handler may have unregistered the timer.
    if (const auto still = timers_.find(id); still != timers_.end()) still->second.running = false;
  }
  // True when any timer was due, even if a handler stopped it before it fired.
  return !due.empty();
}

}  // namespace quorvane
