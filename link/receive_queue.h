// Data messages waiting for the game's Receive. A message carries its send time on the
// local clock; 0 marks a guaranteed message that never expires. Others expire 1000 ms
// after sending.
//
// Bound: at most kMaxQueuedMessages messages and kMaxQueuedBytes bytes of data. A game
// that reads its messages stays far below (non-guaranteed ones live one second). When an
// append would pass the bound, the oldest non-guaranteed messages go first, then the
// oldest guaranteed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "link/wire.h"

namespace krv::link {

inline constexpr uint32_t kDataExpiryMs = 1000;
inline constexpr size_t kMaxQueuedMessages = 4096;
inline constexpr size_t kMaxQueuedBytes = 8u << 20;

struct QueuedMessage {
  NodeId sender{};
  uint32_t time = 0;  // local clock; 0 = guaranteed
  uint8_t flags = 0;
  std::vector<uint8_t> data;
};

class ReceiveQueue {
 public:
  // Purges, then appends (dropping at the bound). Returns how many were dropped for the bound.
  size_t append(QueuedMessage message, uint32_t now);
  // Purges, then takes the front message.
  std::optional<QueuedMessage> take(uint32_t now);
  void clear();
  size_t size() const { return messages_.size(); }

 private:
  void purge(uint32_t now);
  void dropOne();

  std::deque<QueuedMessage> messages_;
  size_t bytes_ = 0;
};

}  // namespace krv::link
