/*
 * Tests Event, whose subscribers are member functions of RefCounter objects held only weakly. Fire
 * calls each live subscriber in the order it was connected and returns the OR of their results.
 * Entries whose object has died, or that were disconnected, are dropped during Fire. Listener
 * writes each call into a shared log, so one vector records both order and values.
 */
#include "basic/event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Each handler appends its label, and the value it got, to the shared log and returns the fixed
// answer.
struct Listener : RefCounter {
  Listener(Calls* log, std::string label, bool result = false)
      : calls(log), name(std::move(label)), answer(result) {}
  bool OnFire() {
    calls->push_back(name);
    return answer;
  }
  bool OnCode(int32_t code) {
    calls->push_back(name + ":" + std::to_string(code));
    return answer;
  }
  bool OnElapsed(int64_t ms) {
    calls->push_back(name + ":" + std::to_string(ms));
    return answer;
  }
  Calls* calls;
  std::string name;
  bool answer;
};

TEST(Event, EmptyEventReturnsFalse) {
  Event<> event;
  EXPECT_FALSE(event.Fire());
  Event<int64_t> ticks;
  EXPECT_FALSE(ticks.Fire(5));
}

TEST(Event, EachFormPassesItsValue) {
  Calls calls;
  Strong<Listener> a(new Listener(&calls, "a"));
  Event<> none;
  Event<int32_t> code;
  Event<int64_t> elapsed;
  none.Connect<&Listener::OnFire>(a.Get());
  code.Connect<&Listener::OnCode>(a.Get());
  elapsed.Connect<&Listener::OnElapsed>(a.Get());
  none.Fire();
  code.Fire(-7);
  elapsed.Fire(int64_t{1} << 40);
  EXPECT_EQ(calls, (Calls{"a", "a:-7", "a:1099511627776"}));
}

// b dies before the firing. Its entry is skipped and removed during the firing, not when b is
// destroyed.
TEST(Event, DestroyedMiddleSubscriberIsSkippedAndDropped) {
  Calls calls;
  Strong<Listener> a(new Listener(&calls, "a"));
  Strong<Listener> b(new Listener(&calls, "b"));
  Strong<Listener> c(new Listener(&calls, "c"));
  Event<int32_t> event;
  event.Connect<&Listener::OnCode>(a.Get());
  event.Connect<&Listener::OnCode>(b.Get());
  event.Connect<&Listener::OnCode>(c.Get());
  b.Reset();
  EXPECT_FALSE(event.Fire(1));
  EXPECT_EQ(calls, (Calls{"a:1", "c:1"}));
  EXPECT_EQ(event.Size(), 2u);
  calls.clear();
  event.Fire(2);
  EXPECT_EQ(calls, (Calls{"a:2", "c:2"}));
}

// Every subscriber is called even after one has returned true; there is no stopping early.
TEST(Event, ResultIsTheOrOfAllCalls) {
  struct Case {
    std::vector<bool> answers;
    bool expected;
  };
  for (const Case& c :
       {Case{{false, true, false}, true}, Case{{true, true}, true}, Case{{false, false}, false}}) {
    Calls calls;
    std::vector<Strong<Listener>> listeners;
    Event<> event;
    for (bool answer : c.answers) {
      listeners.emplace_back(new Listener(&calls, "x", answer));
      event.Connect<&Listener::OnFire>(listeners.back().Get());
    }
    EXPECT_EQ(event.Fire(), c.expected);
    EXPECT_EQ(calls.size(), c.answers.size()) << "every subscriber is called";
  }
}

TEST(Event, DisconnectedSubscriberIsNotCalledAndItsEntryGoes) {
  Calls calls;
  Strong<Listener> a(new Listener(&calls, "a"));
  Strong<Listener> b(new Listener(&calls, "b"));
  Event<> event;
  event.Connect<&Listener::OnFire>(a.Get());
  event.Connect<&Listener::OnFire>(b.Get());
  event.Connect<&Listener::OnFire>(a.Get());
  event.Disconnect(a.Get());  // the first of a's two entries only
  // Disconnect alone does not shrink the list; the entry is removed at the next Fire.
  EXPECT_EQ(event.Size(), 3u);
  event.Fire();
  EXPECT_EQ(calls, (Calls{"b", "a"}));
  EXPECT_EQ(event.Size(), 2u);
  event.Disconnect(b.Get());
  event.Disconnect(a.Get());
  calls.clear();
  EXPECT_FALSE(event.Fire());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(event.Size(), 0u);
}

// Subscribes more listeners from inside its call, enough to make the vector reallocate.
struct Subscriber : RefCounter {
  bool OnFire() {
    ++calls;
    for (int i = 0; i < 8; ++i) event->Connect<&Subscriber::OnFire>(this);
    return false;
  }
  Event<>* event = nullptr;
  int calls = 0;
};

// Trace: the first Fire calls the one entry, which adds 8, giving 9 entries. The second Fire calls
// all 9, so calls reaches 10. Entries added during a firing are not called in that same firing.
TEST(Event, EntriesAddedDuringFireWaitForTheNextOne) {
  Strong<Subscriber> s(new Subscriber);
  Event<> event;
  s->event = &event;
  event.Connect<&Subscriber::OnFire>(s.Get());
  event.Fire();
  EXPECT_EQ(s->calls, 1);
  EXPECT_EQ(event.Size(), 9u);
  event.Fire();
  EXPECT_EQ(s->calls, 10);
}

// Holds the only strong reference to itself and drops it during its own call.
struct SelfReleaser : RefCounter {
  explicit SelfReleaser(int* destroyedCount) : destroyed(destroyedCount) {}
  ~SelfReleaser() override { ++*destroyed; }
  bool OnFire() {
    self.Reset();
    ++calls;  // still alive here: the firing holds it for the call
    return true;
  }
  Strong<SelfReleaser> self;
  int* destroyed;
  int calls = 0;
};

TEST(Event, SubscriberReleasingItsLastHolderLivesUntilItsCallReturns) {
  int destroyed = 0;
  Calls calls;
  Strong<Listener> after(new Listener(&calls, "after"));
  auto* s = new SelfReleaser(&destroyed);
  // The object now holds the only strong reference to itself.
  s->self = s;
  Event<> event;
  event.Connect<&SelfReleaser::OnFire>(s);
  event.Connect<&Listener::OnFire>(after.Get());
  EXPECT_TRUE(event.Fire());
  // Destroyed exactly once, after its call returned. Its entry is gone by the second Fire, leaving
  // only the listener after it.
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(calls, (Calls{"after"}));
  event.Fire();
  EXPECT_EQ(event.Size(), 1u);
}

// Owns the event it subscribes to and lets go of its owner from inside the firing.
struct Emitter : RefCounter {
  Event<> Fired;
};
struct EmitterKiller : RefCounter {
  bool OnFire() {
    ++calls;
    emitter.Reset();
    return true;
  }
  Strong<Emitter> emitter;
  int calls = 0;
};

// Dropping the emitter destroys the Event while it is firing. The firing stops, so second is never
// called, and Fire still returns the true it already has.
TEST(Event, EmitterDestroyedDuringFireStopsTheFiring) {
  Strong<EmitterKiller> killer(new EmitterKiller);
  Strong<EmitterKiller> second(new EmitterKiller);
  killer->emitter = new Emitter;
  Emitter* emitter = killer->emitter.Get();
  emitter->Fired.Connect<&EmitterKiller::OnFire>(killer.Get());
  emitter->Fired.Connect<&EmitterKiller::OnFire>(second.Get());
  EXPECT_TRUE(emitter->Fired.Fire());
  EXPECT_EQ(killer->calls, 1);
  EXPECT_EQ(second->calls, 0);
}

struct Relay : RefCounter {
  Event<int32_t> Relayed;
};

TEST(Event, ForwardingChainsOneEventIntoAnother) {
  Calls calls;
  Strong<Relay> relay(new Relay);
  Strong<Listener> end(new Listener(&calls, "end", true));
  relay->Relayed.Connect<&Listener::OnCode>(end.Get());
  Event<int32_t> source;
  // Firing source fires relay's Relayed with the same value and returns its result. Once relay is
  // gone, the entry is dropped.
  source.ConnectForward<&Relay::Relayed>(relay.Get());
  EXPECT_TRUE(source.Fire(42));
  EXPECT_EQ(calls, (Calls{"end:42"}));
  relay.Reset();
  EXPECT_FALSE(source.Fire(43));
  EXPECT_EQ(source.Size(), 0u);
}

TEST(Event, CopyTakesItsOwnWeakReferences) {
  Calls calls;
  Strong<Listener> a(new Listener(&calls, "a"));
  Strong<Listener> b(new Listener(&calls, "b"));
  Event<> event;
  event.Connect<&Listener::OnFire>(a.Get());
  event.Connect<&Listener::OnFire>(b.Get());
  b.Reset();
  Event<> copy(event);
  // The copy took a weak reference of its own, so a is held weakly twice: once by each event.
  EXPECT_EQ(a->WeakCount(), 2);
  EXPECT_EQ(copy.Size(), 2u);
  copy.Fire();
  EXPECT_EQ(calls, (Calls{"a"}));
  // Firing the copy prunes only the copy's dead entry; the original still has both.
  EXPECT_EQ(copy.Size(), 1u);
  EXPECT_EQ(event.Size(), 2u);
  Event<> assigned;
  assigned = copy;
  assigned.Fire();
  EXPECT_EQ(calls, (Calls{"a", "a"}));
}

TEST(Event, CurrentSlotReceiverBelongsToEachThread) {
  int here = 0;
  SetCurrentSlotReceiver(&here);
  void* seen = &here;
  std::thread other([&seen] { seen = GetCurrentSlotReceiver(); });
  other.join();
  // A new thread sees null: each thread has its own receiver.
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(GetCurrentSlotReceiver(), &here);
  // Cleared so later tests on this thread start from null.
  SetCurrentSlotReceiver(nullptr);
}

}  // namespace
