/*
 * Keeps each running stream's cancel flag under its request id, behind one mutex: the start
 * command inserts, the cancel command sets a flag, and the stream's task removes its own entry.
 */
#include "ollama/streaming/stream_registry.hpp"

namespace corvala::ollama {

void StreamRegistry::insert(std::string request_id, CancelFlag flag) {
  std::lock_guard lock(mutex_);
  streams_.insert_or_assign(std::move(request_id), std::move(flag));
}

bool StreamRegistry::cancel(std::string_view request_id) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(request_id);
  if (it == streams_.end()) return false;
  // The flag is only set here; the running stream polls it and ends itself.
  it->second->store(true, std::memory_order_seq_cst);
  return true;
}

void StreamRegistry::remove(std::string_view request_id, const CancelFlag& flag) {
  CancelFlag released;  // the map's hold is let go after the lock
  std::lock_guard lock(mutex_);
  if (auto it = streams_.find(request_id); it != streams_.end() && it->second == flag) {
    released = std::move(it->second);
    streams_.erase(it);
  }
}

std::size_t StreamRegistry::size() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

}  // namespace corvala::ollama
