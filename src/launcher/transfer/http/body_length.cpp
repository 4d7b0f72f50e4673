/*
 * ParseContentLength reads an announced body length, and AnnouncedLength follows one request with
 * it: Reset at the start, OnHeaders to note the announced length, OnConsumed for each handed-off
 * piece, and IsWhole at the end to compare what came with what was announced.
 */
#include "launcher/transfer/http/body_length.h"

bool ParseContentLength(const nstl::string& text, uint32_t* value) {
  uint64_t number = 0;
  size_t digits = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Each digit is checked against 32 bits as it comes, so "4294967296" fails at its last digit and
  // the 64-bit number never overflows.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    number = number * 10 + uint64_t(text[i] - '0');
    if (number > UINT32_MAX) return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n' && text[i] != ' ') return false;
  }
  if (digits == 0) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

void AnnouncedLength::Reset() { *this = AnnouncedLength(); }

void AnnouncedLength::OnHeaders(const HttpHeaders& headers) {
  auto found = headers.find(nstl::string("Content-Length"));
  if (found == headers.end()) return;
  uint32_t length = 0;
  announced_ = true;
  unreadable_ = !ParseContentLength(found->second, &length);
  length_ = length;
}

void AnnouncedLength::OnConsumed(uint32_t bytes) { received_ += bytes; }

bool AnnouncedLength::IsWhole(uint32_t rest) const {
  return !announced_ || (!unreadable_ && received_ + rest == length_);
}
