// Bytes that grow at the end without being zeroed first, for a buffer whose
// every new byte is written at once: a sealed packet covers all of its room.
// Clearing keeps the storage, so a buffer that has grown allocates no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "session/bytes.h"

namespace quorvane {

class AppendBuffer {
 public:
  // Room for `count` more bytes at the end, holding whatever it held; valid
  // until the next Extend. What was there before keeps its bytes.
  std::uint8_t* Extend(std::size_t count) {
    if (count > capacity_ - size_) Grow(count);
    std::uint8_t* room = bytes_.get() + size_;
    size_ += count;
    return room;
  }

  ByteView View() const { return {bytes_.get(), size_}; }
  bool Empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }

 private:
  void Grow(std::size_t count);

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorvane
