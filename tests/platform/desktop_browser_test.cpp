/*
 * Checks that IsWebAddress accepts only absolute http or https addresses with a real host, in any
 * letter case and with user, port, path, query or fragment parts. It must refuse other schemes,
 * relative forms, a missing host, spaces, control characters, backslashes and leading whitespace.
 * OpenInDesktopBrowser must return false for every refused address.
 */
#include "platform/desktop_browser.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopBrowser, OnlyAbsoluteWebAddressesLeaveTheProgram) {
  const char* accepted[] = {
      "http://example.com",       "https://example.com/a%20b?x=1#top", "HTTPS://Example.COM/",
      "http://user@example.com/", "http://127.0.0.1:8080/path",
  };
  for (const char* url : accepted) EXPECT_TRUE(Platform::IsWebAddress(url)) << url;
  const char* refused[] = {
      "",
      "example.com",
      "file:///etc/passwd",
      "/usr/bin/xterm",
      "javascript:alert(1)",
      "ftp://example.com/",
      "http:/example.com",
      "http://",
      "http:///path",
      "http://user@/path",
      "http://:80/",
      "http://exa mple.com",
      "http://example.com/\n",
      "http://example.com\\@evil",
      "https:\\\\evil.com",
      " http://example.com",
  };
  for (const char* url : refused) {
    EXPECT_FALSE(Platform::IsWebAddress(url)) << url;
    EXPECT_FALSE(Platform::OpenInDesktopBrowser(url)) << url;
  }
}

}  // namespace
