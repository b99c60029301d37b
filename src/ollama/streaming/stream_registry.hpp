#pragma once
// Request id -> cancel flag of each running stream.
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
  void insert(std::string request_id, CancelFlag flag);
  bool cancel(std::string_view request_id);
  void remove(std::string_view request_id);

  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag, std::less<>> streams_;
};

}  // namespace corvala::ollama
