// Two connected non-blocking Unix stream sockets for the notifier tests:
// bytes written to the second end make the first readable.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvane::testing {

struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0); }
  ~SocketPair() {
    for (const int fd : ends) {
      if (fd >= 0) ::close(fd);
    }
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;
  void Send(const char* text) const { ASSERT_GT(::write(ends[1], text, 1), 0); }
};

}  // namespace quorvane::testing
