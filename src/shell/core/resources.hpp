// Objects the plugins hand to the page by number (a loaded store, a pending update): the page
// holds the number ("rid") and passes it back. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lorewell::shell {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::int64_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    std::int64_t rid = next_++;
    items_.emplace(rid, std::move(resource));
    return rid;
  }
  // The resource under `rid` when it is a T; null otherwise.
  template <class T>
  std::shared_ptr<T> get(std::int64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    return it == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::int64_t rid) {
    std::lock_guard lock(mutex_);
    return items_.erase(rid) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::int64_t next_ = 1;
  std::map<std::int64_t, std::shared_ptr<Resource>> items_;
};

}  // namespace lorewell::shell
