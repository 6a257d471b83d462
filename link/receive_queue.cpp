#include "link/receive_queue.h"

#include <algorithm>

namespace krv::link {

void ReceiveQueue::purge(uint32_t now) {
  // The age is signed: a stamp a few ms ahead of the local clock (offset estimate) is
  // fresh; one stamped more than the expiry age ahead is as stale as one that old.
  auto it = messages_.begin();
  while (it != messages_.end()) {
    if (it->time == 0) {
      ++it;
      continue;
    }
    const int32_t age = int32_t(now - it->time);
    if (age < int32_t(kDataExpiryMs) && age > -int32_t(kDataExpiryMs)) break;
    bytes_ -= it->data.size();
    it = messages_.erase(it);
  }
}

void ReceiveQueue::dropOne() {
  auto victim = std::find_if(messages_.begin(), messages_.end(), [](const QueuedMessage& m) { return m.time != 0; });
  if (victim == messages_.end()) victim = messages_.begin();
  bytes_ -= victim->data.size();
  messages_.erase(victim);
}

size_t ReceiveQueue::append(QueuedMessage message, uint32_t now) {
  purge(now);
  size_t dropped = 0;
  while (!messages_.empty() &&
         (messages_.size() + 1 > kMaxQueuedMessages || bytes_ + message.data.size() > kMaxQueuedBytes)) {
    dropOne();
    ++dropped;
  }
  bytes_ += message.data.size();
  messages_.push_back(std::move(message));
  return dropped;
}

std::optional<QueuedMessage> ReceiveQueue::take(uint32_t now) {
  purge(now);
  if (messages_.empty()) return std::nullopt;
  QueuedMessage m = std::move(messages_.front());
  messages_.pop_front();
  bytes_ -= m.data.size();
  return m;
}

void ReceiveQueue::clear() {
  messages_.clear();
  bytes_ = 0;
}

}  // namespace krv::link
