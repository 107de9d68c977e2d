// A growable run of bytes that keeps its storage when cleared, so a buffer
// reused batch after batch stops allocating once it has seen the largest.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace torva {

class byte_buffer {
public:
  // Room for n more bytes at the end; fill it and hand the end of what was
  // written to commit().
  char *reserve(std::size_t n) {
    if (cap_ - size_ < n) grow(size_ + n);
    return data_.get() + size_;
  }
  void commit(char *end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void append(std::string_view s) {
    char *p = reserve(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }
  void clear() { size_ = 0; }
  // Drops everything after the first n bytes.
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }

  std::size_t size() const { return size_; }
  const char *data() const { return data_.get(); }
  std::string_view view() const { return {data_.get(), size_}; }

private:
  void grow(std::size_t need) {
    std::size_t cap = cap_ > 0 ? cap_ : 4096;
    while (cap < need) cap *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    cap_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, cap_ = 0;
};

} // namespace torva
