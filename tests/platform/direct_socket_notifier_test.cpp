// A notifier that runs its handler without signals keeps a notifier's
// behaviour: it fires while bytes wait, not while disabled, and may disable
// itself from its own handler.
#include "platform/loop/direct_socket_notifier.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "spin.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::SpinFor;
using testing::SpinUntil;

struct Pair {
  int ends[2] = {-1, -1};
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0); }
  ~Pair() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
};

TEST(DirectSocketNotifierTest, RunsItsHandlerWhileBytesWaitAndNotOnceDisabled) {
  Pair pair;
  int ran = 0;
  DirectSocketNotifier readable(QSocketNotifier::Read, [&] { ++ran; });
  int signalled = 0;
  QObject::connect(&readable, &QSocketNotifier::activated, [&] { ++signalled; });
  readable.setSocket(pair.ends[0]);
  readable.setEnabled(true);
  SpinFor(20ms);
  EXPECT_EQ(ran, 0);

  ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
  ASSERT_TRUE(SpinUntil([&] { return ran >= 2; })) << "level-triggered: runs until read";
  EXPECT_EQ(signalled, 0) << "the handler, not the signal";
  readable.setEnabled(false);
  const int before = ran;
  SpinFor(20ms);
  EXPECT_EQ(ran, before);
}

TEST(DirectSocketNotifierTest, AHandlerMayDisableItsOwnNotifier) {
  Pair pair;
  int ran = 0;
  DirectSocketNotifier* self = nullptr;
  DirectSocketNotifier readable(QSocketNotifier::Read, [&] {
    ++ran;
    self->setEnabled(false);
  });
  self = &readable;
  readable.setSocket(pair.ends[0]);
  readable.setEnabled(true);
  ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
  ASSERT_TRUE(SpinUntil([&] { return ran == 1; }));
  SpinFor(20ms);
  EXPECT_EQ(ran, 1);
  readable.setEnabled(true);
  EXPECT_TRUE(SpinUntil([&] { return ran == 2; })) << "the bytes still wait";
}

}  // namespace
}  // namespace quorvane
