#pragma once
// Another X client owning the CLIPBOARD selection, on its own display
// connection and thread, as a text editor would.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace corvala::testing {

struct SelectionOffer {
  std::string bytes;
  bool utf8 = true;             // false: the owner has no UTF8_STRING to give
  std::size_t incr_chunk = 0;   // > 0: sent by INCR in chunks of this size
};

class SelectionOwner {
 public:
  SelectionOwner();  // fails the test when there is no display
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  // Takes the selection with this content; returns once it is owned.
  void own(SelectionOffer offer);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvala::testing
