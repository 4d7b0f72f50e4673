#include "launcher/transfer/torrent/peer_wait.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerWaitTest, AsksSoonThenLessOftenAndStartsAgainOnceAPeerCame) {
  struct Look {
    bool waiting;
    int64_t now;
    bool ask;
  } looks[] = {
      {false, 0, false},       // running with a peer
      {true, 1000, false},     // first seen waiting
      {true, 1999, false},     // not yet a second
      {true, 2000, true},      // a second later
      {true, 3500, false},     // then two seconds
      {true, 4000, true},      //
      {true, 7999, false},     // then four
      {true, 8000, true},      //
      {true, 16000, true},     // eight
      {true, 32000, true},     // sixteen
      {true, 64000, true},     // thirty-two
      {true, 123999, false},   // at most a minute
      {true, 124000, true},    //
      {true, 184000, true},    //
      {false, 185000, false},  // a peer came
      {true, 186000, false},   // waiting again: a second from here
      {true, 187000, true},
  };
  PeerWait wait;
  for (const Look& look : looks) {
    EXPECT_EQ(wait.Ask(look.waiting, look.now), look.ask) << look.now;
  }
}

}  // namespace
