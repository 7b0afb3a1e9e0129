// A notifier that runs its handler without signals keeps a notifier's
// behaviour: it fires while bytes wait, not while disabled, and may disable
// itself from its own handler.
#include "platform/loop/direct_socket_notifier.h"

#include <gtest/gtest.h>

#include <chrono>

#include "socket_pair.h"
#include "spin.h"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::SocketPair;
using testing::SpinFor;
using testing::SpinUntil;

TEST(DirectSocketNotifierTest, RunsItsHandlerWhileBytesWaitAndNotOnceDisabled) {
  SocketPair pair;
  int ran = 0;
  DirectSocketNotifier readable(QSocketNotifier::Read, [&] { ++ran; });
  int signalled = 0;
  QObject::connect(&readable, &QSocketNotifier::activated, [&] { ++signalled; });
  readable.setSocket(pair.ends[0]);
  readable.setEnabled(true);
  SpinFor(20ms);
  EXPECT_EQ(ran, 0);

  pair.Send("x");
  ASSERT_TRUE(SpinUntil([&] { return ran >= 2; })) << "level-triggered: runs until read";
  EXPECT_EQ(signalled, 0) << "the handler, not the signal";
  readable.setEnabled(false);
  const int before = ran;
  SpinFor(20ms);
  EXPECT_EQ(ran, before);
}

TEST(DirectSocketNotifierTest, AHandlerMayDisableItsOwnNotifier) {
  SocketPair pair;
  int ran = 0;
  DirectSocketNotifier* self = nullptr;
  DirectSocketNotifier readable(QSocketNotifier::Read, [&] {
    ++ran;
    self->setEnabled(false);
  });
  self = &readable;
  readable.setSocket(pair.ends[0]);
  readable.setEnabled(true);
  pair.Send("x");
  ASSERT_TRUE(SpinUntil([&] { return ran == 1; }));
  SpinFor(20ms);
  EXPECT_EQ(ran, 1);
  readable.setEnabled(true);
  EXPECT_TRUE(SpinUntil([&] { return ran == 2; })) << "the bytes still wait";
}

}  // namespace
}  // namespace quorvane
