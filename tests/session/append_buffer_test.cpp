// The buffer a session seals its packets into: bytes written into the room
// Extend hands out stay as written however far it grows afterwards.
#include "session/append_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace quorvane {
namespace {

TEST(AppendBufferTest, KeepsEveryPieceInOrderAcrossGrowth) {
  AppendBuffer buffer;
  EXPECT_TRUE(buffer.Empty());
  std::vector<std::uint8_t> expected;
  // Sizes from nothing to more than a packet, so that it grows many times.
  for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 64u, 1000u, 65543u, 3u}) {
    std::uint8_t* room = buffer.Extend(size);
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<std::uint8_t>(expected.size() * 7);
      room[i] = byte;
      expected.push_back(byte);
    }
  }
  const ByteView view = buffer.View();
  EXPECT_EQ(std::vector<std::uint8_t>(view.begin(), view.end()), expected);
  EXPECT_FALSE(buffer.Empty());
}

TEST(AppendBufferTest, ClearingStartsAgainInTheSameStorage) {
  AppendBuffer buffer;
  std::uint8_t* first = buffer.Extend(100);
  std::memset(first, 0xAB, 100);
  buffer.Clear();
  EXPECT_TRUE(buffer.Empty());
  EXPECT_TRUE(buffer.View().empty());
  EXPECT_EQ(buffer.Extend(60), first) << "no new allocation for what fits";
  EXPECT_EQ(buffer.View().size(), 60u);
}

TEST(AppendBufferTest, RoomBeyondTheAddressSpaceIsRefused) {
  AppendBuffer buffer;
  buffer.Extend(10);
  EXPECT_THROW(buffer.Extend(SIZE_MAX - 5), std::bad_alloc);
  EXPECT_EQ(buffer.View().size(), 10u) << "the refused call changed nothing";
}

}  // namespace
}  // namespace quorvane
