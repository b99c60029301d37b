#pragma once
// Request id -> cancel flag of each running stream. The lock is held only for
// one map operation.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corvala::ollama {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class StreamRegistry {
 public:
  // A later insert under the same id replaces the earlier flag.
  void insert(std::string request_id, CancelFlag flag);
  // Sets the id's flag (sequentially consistent); false when the id is absent.
  bool cancel(std::string_view request_id);
  // Takes the id out, but only while it still holds `flag`: a stream that ends
  // after a second stream took over its id leaves the newer entry in place.
  void remove(std::string_view request_id, const CancelFlag& flag);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag, std::less<>> streams_;
};

}  // namespace corvala::ollama
