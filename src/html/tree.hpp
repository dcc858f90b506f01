// The storage of a document and the builder's name table; not for other
// modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "html/html.hpp"

namespace tarvo::html {

// A growable array of trivially copyable records. Large arrays live in
// their own mapping and grow with mremap, so growing never holds the old
// and the new copy at once.
template <class T>
class GrowBuffer {
 public:
  GrowBuffer() = default;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;
  ~GrowBuffer() { release(); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t bytesReserved() const { return cap_ * sizeof(T); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  // Appends n uninitialised records and returns the first.
  T* grow(std::size_t n) {
    if (cap_ - size_ < n) reserve(size_ + n);
    T* p = data_ + size_;
    size_ += n;
    return p;
  }
  T& push(const T& v) {
    T* p = grow(1);
    std::memcpy(static_cast<void*>(p), &v, sizeof(T));
    return *p;
  }
  void append(const T* p, std::size_t n) {
    if (n == 0) return;
    T* dst = grow(n);
    std::memcpy(static_cast<void*>(dst), p, n * sizeof(T));
  }
  void reserve(std::size_t want);

 private:
  void release();

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
  bool mapped_ = false;
};

// Raw memory for GrowBuffer: malloc below a threshold, a mapping above.
void* growMemory(void* old, std::size_t oldBytes, std::size_t usedBytes, std::size_t newBytes, bool& mapped);
void freeMemory(void* p, std::size_t bytes, bool mapped);

template <class T>
void GrowBuffer<T>::reserve(std::size_t want) {
  if (want <= cap_) return;
  std::size_t cap = cap_ < 16 ? 16 : cap_ * 2;
  if (cap < want) cap = want;
  data_ = static_cast<T*>(growMemory(data_, cap_ * sizeof(T), size_ * sizeof(T), cap * sizeof(T), mapped_));
  cap_ = cap;
}

template <class T>
void GrowBuffer<T>::release() {
  if (data_ != nullptr) freeMemory(data_, cap_ * sizeof(T), mapped_);
  data_ = nullptr;
  size_ = cap_ = 0;
}

// A string kept by a node: in the input, or in the tree's strings. Lengths
// carry kInStrings in their top bit when the bytes are in the strings.
inline constexpr std::uint32_t kInStrings = 0x80000000u;

// One attribute: 16 bytes. Names longer than 65,535 bytes are cut.
struct AttrRecord {
  std::uint32_t nameOffset;
  std::uint32_t valueOffset;
  std::uint32_t valueLength;  // with kInStrings
  std::uint16_t nameLength;
  std::uint8_t nameInStrings;
  std::uint8_t ns;  // AttributeNamespace
};
static_assert(sizeof(AttrRecord) == 16);

struct Tree {
  std::string_view input;
  std::string ownInput;  // the input with invalid UTF-8 replaced, when it had any
  std::size_t inputBytes = 0;  // the size of the caller's input
  GrowBuffer<Node> nodes;  // [0] points back to this tree, [1] is the document
  GrowBuffer<AttrRecord> attrs;
  GrowBuffer<char> strings;
  bool quirks = false;

  std::string_view span(std::uint32_t offset, std::uint32_t length) const {
    if (length & kInStrings) return {strings.data() + offset, length & ~kInStrings};
    return input.substr(offset, length);
  }
  // A string stored as a 4-byte length and its bytes.
  std::string_view counted(std::uint32_t offset) const {
    std::uint32_t n;
    std::memcpy(&n, strings.data() + offset, 4);
    return {strings.data() + offset + 4, n};
  }
  std::uint32_t addCounted(std::string_view s) {
    const auto at = static_cast<std::uint32_t>(strings.size());
    const auto n = static_cast<std::uint32_t>(s.size());
    strings.append(reinterpret_cast<const char*>(&n), 4);
    strings.append(s.data(), s.size());
    return at;
  }
};

// ---------------------------------------------------------------------------
// Element names the tree builder knows, as numbers.

namespace tag {
enum : std::uint16_t {
#define TARVO_HTML_TAG(id, text) id,
#include "html/tags.inc"
#undef TARVO_HTML_TAG
  kCount
};
}  // namespace tag

// The number of a lower-case (or adjusted SVG) name, or Node::kUnknownName.
std::uint16_t lookupTag(std::string_view name);
// The text of a known name.
std::string_view tagName(std::uint16_t id);

}  // namespace tarvo::html
