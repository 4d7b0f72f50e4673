/*
 * Keeps each string as three pointers into one buffer from the allocation front, with a zero unit
 * stored at end_ whenever a buffer exists, so c_str() needs no work. A moved-from string has no
 * buffer and reads as a shared static empty text. All growth passes through OpenGap, which every
 * insert and append uses, while assign and reserve size new buffers exactly. Out-of-range
 * positions warn and then clamp, return npos, or hand back a scratch unit.
 */
#pragma once
// Zero-terminated strings over the allocation front. The growth rule and the hash are part of
// observable behaviour (buffer sizes, hash-map order), so both are exact.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <utility>

#include "nstl/alloc.h"
#include "nstl/diag.h"

namespace nstl {

namespace detail {

// Overloads on the unit type, so the templates reach strlen and strncmp for char and the wcs
// functions for wchar_t.
inline size_t StrLen(const char* s) { return std::strlen(s); }
inline size_t StrLen(const wchar_t* s) { return std::wcslen(s); }
inline int StrNCmp(const char* a, const char* b, size_t n) { return std::strncmp(a, b, n); }
inline int StrNCmp(const wchar_t* a, const wchar_t* b, size_t n) { return std::wcsncmp(a, b, n); }

// The "C" locale's case mapping: A-Z only, whatever the process locale is.
template <typename Ch>
Ch LowerC(Ch c) {
  return (c >= Ch('A') && c <= Ch('Z')) ? Ch(c - Ch('A') + Ch('a')) : c;
}

}  // namespace detail

template <typename Ch>
class basic_string {
 public:
  using value_type = Ch;
  using size_type = size_t;
  using iterator = Ch*;
  using const_iterator = const Ch*;
  static constexpr size_t npos = static_cast<size_t>(-1);

  // A fresh empty string owns a small buffer, so the first few appends do not allocate.
  basic_string() { Allocate(kDefaultUnits); }
  // A null pointer makes an empty string. Like every copying constructor, this allocates exactly n
  // + 1 units, so capacity() equals the length, unlike the eight units of a default string.
  basic_string(const Ch* s) { InitCopy(s, s ? detail::StrLen(s) : 0); }
  basic_string(const Ch* s, size_t n) { InitCopy(s, s ? n : 0); }
  // A null first, or a last that is not after first, gives an empty string rather than a negative
  // length.
  basic_string(const Ch* first, const Ch* last) {
    InitCopy(first, first && last > first ? static_cast<size_t>(last - first) : 0);
  }
  basic_string(size_t n, Ch c) {
    Allocate(n + 1);
    for (size_t i = 0; i < n; ++i) begin_[i] = c;
    SetSize(n);
  }
  // Copying an empty or bufferless string still allocates one unit, so the copy's first append
  // reallocates: OpenGap then gives 0 + 1 + 1 = 2 units for one character.
  basic_string(const basic_string& other) { InitCopy(other.data(), other.size()); }
  // The source is left empty without a buffer; every operation accepts that state.
  basic_string(basic_string&& other) noexcept
      : begin_(other.begin_), end_(other.end_), cap_(other.cap_) {
    other.begin_ = other.end_ = other.cap_ = nullptr;
  }
  ~basic_string() { Mem::Free(begin_); }

  basic_string& operator=(const basic_string& other) {
    if (this != &other) assign(other.data(), other.size());
    return *this;
  }
  // Swapping hands our old buffer to the source, whose destructor frees it.
  basic_string& operator=(basic_string&& other) noexcept {
    swap(other);
    return *this;
  }
  basic_string& operator=(const Ch* s) {
    assign(s, s ? detail::StrLen(s) : 0);
    return *this;
  }

  // Grows to exactly n + 1 units only when n exceeds capacity; otherwise it reuses the buffer,
  // using memmove because s may overlap it. A bufferless string given n = 0 stays bufferless,
  // which is why SetSize is guarded.
  basic_string& assign(const Ch* s, size_t n) {
    if (n > capacity()) {
      // The source may lie in our own buffer: copy before freeing.
      Ch* old = begin_;
      Allocate(n + 1);
      CopyUnits(begin_, s, n);
      Mem::Free(old);
    } else if (n) {
      std::memmove(begin_, s, n * sizeof(Ch));
    }
    if (begin_) SetSize(n);
    return *this;
  }
  basic_string& assign(const basic_string& other) { return *this = other; }

  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  size_t length() const { return size(); }
  bool empty() const { return end_ == begin_; }
  // Characters that fit without reallocation, the terminator not counted.
  size_t capacity() const { return begin_ ? static_cast<size_t>(cap_ - begin_) - 1 : 0; }
  // A bufferless string reads as the shared static empty text, so callers always get a
  // zero-terminated pointer.
  const Ch* c_str() const { return begin_ ? begin_ : EmptyText(); }
  const Ch* data() const { return c_str(); }
  Ch* begin() { return begin_; }
  Ch* end() { return end_; }
  const Ch* begin() const { return begin_; }
  const Ch* end() const { return end_; }

  // Index size() reads the terminator, as with std::string.
  const Ch& operator[](size_t i) const {
    if (i > size()) {
      DIAG_WARN("Getting out of bounds");
      return c_str()[size()];
    }
    return c_str()[i];
  }
  Ch& operator[](size_t i) {
    // Writable access reaches the terminator only when a buffer exists; any other index, and index
    // 0 of a bufferless string, lands on Scratch.
    if (i < size()) return begin_[i];
    if (i == size() && begin_) return begin_[i];
    DIAG_WARN("Getting out of bounds");
    return Scratch();
  }
  Ch& back() {
    if (!empty()) return end_[-1];
    DIAG_WARN("Getting out of bounds");
    return Scratch();
  }
  const Ch& back() const {
    if (!empty()) return end_[-1];
    DIAG_WARN("Getting out of bounds");
    // On an empty string this is the terminator, or the static empty text when there is no buffer.
    return *c_str();
  }

  // Every append is an insert at size(), so all growth follows OpenGap's rule.
  basic_string& append(const Ch* s, size_t n) { return insert(size(), s, n); }
  basic_string& append(const Ch* s) { return append(s, s ? detail::StrLen(s) : 0); }
  basic_string& append(const basic_string& s) { return append(s.data(), s.size()); }
  basic_string& append(size_t n, Ch c) { return insert(size(), n, c); }
  void push_back(Ch c) { append(1, c); }
  basic_string& operator+=(const basic_string& s) { return append(s); }
  basic_string& operator+=(const Ch* s) { return append(s); }
  basic_string& operator+=(Ch c) { return append(1, c); }

  basic_string& insert(size_t pos, size_t n, Ch c) {
    // An out-of-range pos warns and inserts at the end.
    pos = ClampPos(pos);
    Ch* old = OpenGap(pos, n);
    for (size_t i = 0; i < n; ++i) begin_[pos + i] = c;
    Mem::Free(old);
    return *this;
  }
  basic_string& insert(size_t pos, const Ch* s, size_t n) {
    // A null or empty source does nothing, even for an out-of-range pos, which then draws no
    // warning.
    if (!n || !s) return *this;
    if (begin_ && s >= begin_ && s < cap_) {
      // Opening the gap would move or free the source.
      basic_string copy(s, n);
      return insert(pos, copy.begin_, n);
    }
    pos = ClampPos(pos);
    Ch* old = OpenGap(pos, n);
    CopyUnits(begin_ + pos, s, n);
    Mem::Free(old);
    return *this;
  }
  basic_string& insert(size_t pos, const Ch* s) {
    return insert(pos, s, s ? detail::StrLen(s) : 0);
  }
  basic_string& insert(size_t pos, const basic_string& s) {
    return insert(pos, s.data(), s.size());
  }

  // A pos past size() warns and leaves the string as it is; pos == size() erases nothing.
  basic_string& erase(size_t pos = 0, size_t count = npos) {
    if (pos > size()) {
      DIAG_WARN("Getting out of bounds");
      return *this;
    }
    // count is cut to what lies after pos, so the default npos erases to the end; the memmove also
    // carries the terminator, one unit past the kept tail.
    count = Remaining(pos, count);
    if (count)
      std::memmove(begin_ + pos, begin_ + pos + count, (size() - pos - count + 1) * sizeof(Ch));
    end_ -= count;
    return *this;
  }

  // Example: on "hello", substr(1, 3) gives "ell" and substr(3) gives "lo"; pos 6 warns and gives
  // an empty string.
  basic_string substr(size_t pos = 0, size_t count = npos) const {
    if (pos > size()) {
      DIAG_WARN("Getting out of bounds");
      return basic_string();
    }
    return basic_string(data() + pos, Remaining(pos, count));
  }

  // Compared with strncmp/wcsncmp over the shorter length; on a tie the shorter is less.
  int compare(const basic_string& other) const { return compare(0, npos, other); }
  // A pos past size() warns and compares an empty range taken from the end. Example: "ab" against
  // "abc" ties over two units in strncmp, and the shorter length then makes the result -1.
  int compare(size_t pos, size_t count, const basic_string& other) const {
    if (pos > size()) {
      DIAG_WARN("Getting out of bounds");
      pos = size();
    }
    return CompareRanges(data() + pos, Remaining(pos, count), other.data(), other.size());
  }
  int compare(const Ch* s) const {
    return CompareRanges(data(), size(), s, s ? detail::StrLen(s) : 0);
  }

  size_t find(Ch c, size_t pos = 0) const {
    for (size_t i = pos; i < size(); ++i)
      if (begin_[i] == c) return i;
    return npos;
  }
  size_t find(const Ch* s, size_t pos, size_t n) const {
    // An empty needle matches at pos itself whenever pos <= size(); the second test rules out
    // needles longer than what remains after pos.
    if (pos > size() || n > size() - pos) return npos;
    for (size_t i = pos; i + n <= size(); ++i)
      if (std::memcmp(data() + i, s, n * sizeof(Ch)) == 0) return i;
    return npos;
  }
  size_t find(const Ch* s, size_t pos = 0) const { return find(s, pos, detail::StrLen(s)); }
  size_t find(const basic_string& s, size_t pos = 0) const { return find(s.data(), pos, s.size()); }
  size_t rfind(Ch c, size_t pos = npos) const {
    // The loop runs down from LastIndex(pos) and stops when --i wraps 0 round to npos. Example: on
    // "abca", rfind('a', 2) checks 2, 1 and 0, and returns 0.
    for (size_t i = LastIndex(pos); i != npos; --i)
      if (begin_[i] == c) return i;
    return npos;
  }

  size_t find_first_of(const Ch* set, size_t pos = 0) const { return ScanForward(set, pos, true); }
  size_t find_first_of(const basic_string& set, size_t pos = 0) const {
    return find_first_of(set.c_str(), pos);
  }
  size_t find_first_of(Ch c, size_t pos = 0) const { return find(c, pos); }
  size_t find_first_not_of(const Ch* set, size_t pos = 0) const {
    return ScanForward(set, pos, false);
  }
  size_t find_first_not_of(const basic_string& set, size_t pos = 0) const {
    return find_first_not_of(set.c_str(), pos);
  }
  size_t find_first_not_of(Ch c, size_t pos = 0) const {
    const Ch set[2] = {c, 0};
    return ScanForward(set, pos, false);
  }
  size_t find_last_of(const Ch* set, size_t pos = npos) const {
    return ScanBackward(set, pos, true);
  }
  size_t find_last_of(const basic_string& set, size_t pos = npos) const {
    return find_last_of(set.c_str(), pos);
  }
  size_t find_last_of(Ch c, size_t pos = npos) const { return rfind(c, pos); }
  size_t find_last_not_of(const Ch* set, size_t pos = npos) const {
    return ScanBackward(set, pos, false);
  }
  size_t find_last_not_of(const basic_string& set, size_t pos = npos) const {
    return find_last_not_of(set.c_str(), pos);
  }
  size_t find_last_not_of(Ch c, size_t pos = npos) const {
    const Ch set[2] = {c, 0};
    return ScanBackward(set, pos, false);
  }

  // Growing appends copies of c; shrinking only moves the terminator and keeps the buffer.
  void resize(size_t n, Ch c = Ch()) {
    if (n > size()) {
      append(n - size(), c);
    } else if (begin_) {
      SetSize(n);
    }
  }
  // Exactly n characters plus the terminator; never shrinks.
  void reserve(size_t n) {
    // A bufferless string always allocates here, even for n = 0, so reserve also gives a
    // moved-from string a buffer again.
    if (n <= capacity() && begin_) return;
    Ch* old = begin_;
    size_t len = size();
    Allocate(n + 1);
    // EmptyText stands in as the source when there is no old buffer; len is 0 then, so nothing is
    // copied.
    CopyUnits(begin_, old ? old : EmptyText(), len);
    SetSize(len);
    Mem::Free(old);
  }
  void clear() {
    if (begin_) SetSize(0);
  }

  // Makes this string a lower-cased ("C" locale, A-Z) copy of `src`; `src` may be *this.
  basic_string& assign_lower(const basic_string& src) {
    if (this != &src) assign(src.data(), src.size());
    // Only A-Z change, so the lowering runs in place over the copied characters and the length
    // stays the same.
    for (Ch* p = begin_; p != end_; ++p) *p = detail::LowerC(*p);
    return *this;
  }

  void swap(basic_string& other) noexcept {
    std::swap(begin_, other.begin_);
    std::swap(end_, other.end_);
    std::swap(cap_, other.cap_);
  }

 private:
  static constexpr size_t kDefaultUnits = 8;

  static const Ch* EmptyText() {
    static const Ch empty[1] = {Ch()};
    return empty;
  }
  // What a write past the end lands on, so that it never touches the buffer or its terminator.
  static Ch& Scratch() {
    thread_local Ch scratch;
    scratch = Ch();
    return scratch;
  }
  static void CopyUnits(Ch* to, const Ch* from, size_t n) {
    if (n) std::memcpy(to, from, n * sizeof(Ch));
  }
  static int CompareRanges(const Ch* a, size_t na, const Ch* b, size_t nb) {
    int r = detail::StrNCmp(a, b, na < nb ? na : nb);
    if (r != 0) return r;
    return na < nb ? -1 : (na > nb ? 1 : 0);
  }

  // Replaces the pointers with a new buffer of `units` (terminator included); the caller frees
  // the old one.
  void Allocate(size_t units) {
    begin_ = static_cast<Ch*>(Mem::Alloc(units * sizeof(Ch)));
    end_ = begin_;
    cap_ = begin_ + units;
    *begin_ = Ch();
  }
  void InitCopy(const Ch* s, size_t n) {
    Allocate(n + 1);
    CopyUnits(begin_, s, n);
    SetSize(n);
  }
  void SetSize(size_t n) {
    end_ = begin_ + n;
    *end_ = Ch();
  }
  size_t Remaining(size_t pos, size_t count) const {
    // Callers ensure pos <= size() first, so left never wraps below zero.
    size_t left = size() - pos;
    return count < left ? count : left;
  }
  size_t ClampPos(size_t pos) const {
    if (pos <= size()) return pos;
    DIAG_WARN("Getting out of bounds");
    return size();
  }
  size_t LastIndex(size_t pos) const {
    if (empty()) return npos;
    return pos < size() ? pos : size() - 1;
  }

  // Makes room for n characters at pos. Returns the old buffer when it was replaced: the caller
  // fills the gap first (its source may lie in that buffer) and then frees it.
  Ch* OpenGap(size_t pos, size_t n) {
    size_t len = size();
    // In place, the memmove shifts the tail and its terminator right by n units.
    if (begin_ && len + n <= capacity()) {
      if (n) std::memmove(begin_ + pos + n, begin_ + pos, (len - pos + 1) * sizeof(Ch));
      end_ += n;
      return nullptr;
    }
    Ch* old = begin_;
    const Ch* src = old ? old : EmptyText();
    // Growth rule: the new buffer holds len + max(len, n) + 1 units, so it at least doubles.
    // Example: appending five characters to "abcdef" (len 6, capacity 7) needs 11, so 6 + 6 + 1 =
    // 13 units are allocated, giving capacity 12.
    Allocate(len + (len > n ? len : n) + 1);
    CopyUnits(begin_, src, pos);
    CopyUnits(begin_ + pos + n, src + pos, len - pos);
    SetSize(len + n);
    return old;
  }

  // member selects first-of (true) or first-not-of (false); with an empty set no character is a
  // member, so first-not-of returns pos when pos < size().
  size_t ScanForward(const Ch* set, size_t pos, bool member) const {
    for (size_t i = pos; i < size(); ++i)
      if (InSet(set, begin_[i]) == member) return i;
    return npos;
  }
  size_t ScanBackward(const Ch* set, size_t pos, bool member) const {
    for (size_t i = LastIndex(pos); i != npos; --i)
      if (InSet(set, begin_[i]) == member) return i;
    return npos;
  }
  static bool InSet(const Ch* set, Ch c) {
    for (; *set; ++set)
      if (*set == c) return true;
    return false;
  }

  Ch* begin_ = nullptr;
  Ch* end_ = nullptr;  // the terminator
  Ch* cap_ = nullptr;  // one past the last unit of the buffer
};

using string = basic_string<char>;
using wstring = basic_string<wchar_t>;

template <typename Ch>
bool operator==(const basic_string<Ch>& a, const basic_string<Ch>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Ch)) == 0;
}
template <typename Ch>
bool operator==(const basic_string<Ch>& a, const Ch* b) {
  size_t n = b ? detail::StrLen(b) : 0;
  // A null pointer compares as empty; with n = 0, memcmp is given a.data() so it never sees null.
  return a.size() == n && std::memcmp(a.data(), b ? b : a.data(), n * sizeof(Ch)) == 0;
}
template <typename Ch>
bool operator==(const Ch* a, const basic_string<Ch>& b) {
  return b == a;
}
template <typename Ch>
bool operator!=(const basic_string<Ch>& a, const basic_string<Ch>& b) {
  return !(a == b);
}
template <typename Ch>
bool operator!=(const basic_string<Ch>& a, const Ch* b) {
  return !(a == b);
}
template <typename Ch>
bool operator!=(const Ch* a, const basic_string<Ch>& b) {
  return !(b == a);
}
template <typename Ch>
bool operator<(const basic_string<Ch>& a, const basic_string<Ch>& b) {
  return a.compare(b) < 0;
}
template <typename Ch>
bool operator<(const basic_string<Ch>& a, const Ch* b) {
  return a.compare(b) < 0;
}

template <typename Ch>
basic_string<Ch> operator+(const basic_string<Ch>& a, const basic_string<Ch>& b) {
  // Each sum copies a exactly, with capacity a.size(), so appending a non-empty b reallocates by
  // OpenGap's rule.
  basic_string<Ch> r(a.data(), a.size());
  r.append(b);
  return r;
}
template <typename Ch>
basic_string<Ch> operator+(const basic_string<Ch>& a, const Ch* b) {
  basic_string<Ch> r(a.data(), a.size());
  r.append(b);
  return r;
}
template <typename Ch>
basic_string<Ch> operator+(const Ch* a, const basic_string<Ch>& b) {
  basic_string<Ch> r(a);
  r.append(b);
  return r;
}
template <typename Ch>
basic_string<Ch> operator+(const basic_string<Ch>& a, Ch c) {
  basic_string<Ch> r(a.data(), a.size());
  r.append(1, c);
  return r;
}
template <typename Ch>
basic_string<Ch> operator+(Ch c, const basic_string<Ch>& b) {
  basic_string<Ch> r(1, c);
  r.append(b);
  return r;
}

// h = h * 5 + c in 32-bit arithmetic; narrow bytes count as signed chars.
inline uint32_t hash(const string& s) {
  uint32_t h = 0;
  // Example: "ab" hashes to 97, then 97 * 5 + 98 = 583. A byte 0x80 counts as -128, which wraps
  // round modulo 2^32.
  for (char c : s) h = h * 5 + static_cast<uint32_t>(static_cast<signed char>(c));
  return h;
}
// Wide units count unsigned.
inline uint32_t hash(const wstring& s) {
  uint32_t h = 0;
  // Same recurrence over whole units; for ASCII text the narrow and wide hashes agree.
  for (wchar_t c : s) h = h * 5 + static_cast<uint32_t>(c);
  return h;
}

}  // namespace nstl
