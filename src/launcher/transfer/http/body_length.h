#pragma once
// Whether an answer's body came whole. The body ends with the connection, so a connection lost
// early looks like an end: only the length the answer announced ("Content-Length") tells a cut
// body from a whole one. Every client whose bodies reach the disk refuses a body shorter or
// longer than announced, so the file it would replace stays. Without an announced length the
// body is taken as it came.

#include <cstdint>

#include "launcher/transfer/http/http_client.h"
#include "nstl/string.h"

// A "Content-Length" value as received (it keeps the line's CR): digits only, within 32 bits.
bool ParseContentLength(const nstl::string& text, uint32_t* value);

class AnnouncedLength {
 public:
  // At the start of each request: nothing announced, nothing consumed.
  void Reset();
  // The answer's kept headers (HttpClient's HeadersEvent).
  void OnHeaders(const HttpHeaders& headers);
  // Body bytes a data handler consumed before the end.
  void OnConsumed(uint32_t bytes);
  // At the end, with the bytes never consumed: false when a length was announced (or could not
  // be read) and the body has another.
  bool IsWhole(uint32_t rest) const;

 private:
  bool announced_ = false;
  bool unreadable_ = false;
  uint64_t length_ = 0;
  uint64_t received_ = 0;
};
