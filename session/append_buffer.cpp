#include "session/append_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorvane {

void AppendBuffer::Grow(std::size_t count) {
  if (count > SIZE_MAX - size_) throw std::bad_alloc();
  // Doubling keeps a buffer filled one packet at a time at a few copies.
  const std::size_t wanted = size_ + count;
  const std::size_t capacity = std::max(wanted, capacity_ > SIZE_MAX / 2 ? wanted : 2 * capacity_);
  auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

}  // namespace quorvane
