#pragma once
// Events with weak subscribers: an event never keeps a subscriber alive, and a subscriber that
// has been destroyed is skipped and dropped at the next firing.
//
//   struct Functor : RefCounter { bool OnTimer(int64_t elapsed); Event<int32_t> DoneEvent; };
//   timer->TickEvent.Connect<&Functor::OnTimer>(functor);
//   client->DoneEvent.ConnectForward<&Functor::DoneEvent>(functor);  // chains the two events
//   timer->TickEvent.Disconnect(functor);

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "basic/refcount.h"
#include "nstl/vector.h"

// The receiver of the subscription being called, for the trampolines. Each thread has its own.
void SetCurrentSlotReceiver(void* receiver);
void* GetCurrentSlotReceiver();

template <class Arg>
class Event;

namespace EventDetail {

template <class Arg>
struct TrampolineOf {
  using Type = bool (*)(Arg);
};
template <>
struct TrampolineOf<void> {
  using Type = bool (*)();
};

template <class M>
struct MemberTraits;
template <class T, class A>
struct MemberTraits<bool (T::*)(A)> {
  using Class = T;
  using Arg = A;
};
template <class T>
struct MemberTraits<bool (T::*)()> {
  using Class = T;
  using Arg = void;
};
template <class T, class A>
struct MemberTraits<Event<A> T::*> {
  using Class = T;
  using Arg = A;
};

// One plain function per subscribed member. It reads the current slot receiver before anything
// else: the member may fire further events, which change it.
template <auto Member, class Arg = typename MemberTraits<decltype(Member)>::Arg>
struct MemberCall {
  using Class = typename MemberTraits<decltype(Member)>::Class;
  static bool Call(Arg value) {
    auto* receiver = static_cast<Class*>(GetCurrentSlotReceiver());
    if constexpr (std::is_member_function_pointer_v<decltype(Member)>) {
      return (receiver->*Member)(value);
    } else {
      return (receiver->*Member).Fire(value);  // forwarding into the receiver's own event
    }
  }
};
template <auto Member>
struct MemberCall<Member, void> {
  using Class = typename MemberTraits<decltype(Member)>::Class;
  static bool Call() {
    auto* receiver = static_cast<Class*>(GetCurrentSlotReceiver());
    if constexpr (std::is_member_function_pointer_v<decltype(Member)>) {
      return (receiver->*Member)();
    } else {
      return (receiver->*Member).Fire();
    }
  }
};

}  // namespace EventDetail

// One subscription: the subscriber (held weakly), the object the member is called on (the same
// object), and the trampoline that calls the member on the current slot receiver.
template <class Trampoline>
struct WeakDelegate {
  Weak<RefBase> subscriber;
  void* receiver;
  Trampoline trampoline;
};

// What Event<Arg> and Event<void> share: everything but Fire's signature.
template <class Arg>
class EventCore {
  static constexpr bool IsEventArg() {
    if constexpr (std::is_void_v<Arg>) {
      return true;
    } else {
      constexpr bool kWhole = std::is_integral_v<Arg> || std::is_enum_v<Arg>;
      return kWhole && (sizeof(Arg) == 4 || sizeof(Arg) == 8);
    }
  }
  static_assert(IsEventArg(), "an event passes nothing, or one 32-bit or 64-bit value");

 public:
  using Trampoline = typename EventDetail::TrampolineOf<Arg>::Type;
  using Delegate = WeakDelegate<Trampoline>;

  EventCore() = default;
  // Live subscribers are copied with a weak reference of their own; dead ones as null.
  EventCore(const EventCore& other) : entries_(other.entries_) {}
  EventCore& operator=(const EventCore& other) {
    if (this != &other) entries_ = other.entries_;
    return *this;
  }
  ~EventCore() {
    // A subscriber may release the object that owns this event while it fires.
    for (FireFrame* frame = firing_; frame; frame = frame->outer) frame->destroyed = true;
  }

  // Subscribes `Member` (bool (T::*)(Arg)) of `subscriber`. Connecting twice makes two entries.
  template <auto Member, class S>
  void Connect(S* subscriber) {
    using Traits = EventDetail::MemberTraits<decltype(Member)>;
    static_assert(std::is_member_function_pointer_v<decltype(Member)>,
                  "use ConnectForward for an event member");
    static_assert(std::is_same_v<typename Traits::Arg, Arg>, "the member takes the event's value");
    Append(subscriber, static_cast<typename Traits::Class*>(subscriber),
           &EventDetail::MemberCall<Member>::Call);
  }
  // Subscribes the event member `EventMember` (Event<Arg> T::*) of `receiver`: each firing of
  // this event fires that one with the same value.
  template <auto EventMember, class S>
  void ConnectForward(S* receiver) {
    using Traits = EventDetail::MemberTraits<decltype(EventMember)>;
    static_assert(std::is_same_v<typename Traits::Arg, Arg>, "events of one kind chain");
    Append(receiver, static_cast<typename Traits::Class*>(receiver),
           &EventDetail::MemberCall<EventMember>::Call);
  }

  // Clears the first entry of `subscriber` (and every dead entry before it); cleared entries
  // are erased at the next firing.
  void Disconnect(const RefBase* subscriber) {
    for (Delegate& entry : entries_) {
      if (!entry.subscriber.IsAlive()) {
        entry.subscriber.Reset();
      } else if (entry.subscriber.Raw() == subscriber) {
        entry.subscriber.Reset();
        return;
      }
    }
  }

  // Entries, called or still waiting to be erased.
  size_t Size() const { return entries_.size(); }

 protected:
  // Calls every live entry present when the firing starts, in order, and erases the dead and
  // cleared ones; the result is the OR of the calls.
  template <class Invoke>
  bool FireWith(Invoke invoke) {
    FireFrame frame{firing_, false};
    firing_ = &frame;
    bool result = false;
    size_t count = entries_.size();
    size_t i = 0;
    // Entries appended by a call lie past `count` and wait for the next firing. The vector may
    // reallocate under a call, so the entry is looked up again each round; a nested firing may
    // shrink it, hence the second bound.
    while (i < count && i < entries_.size()) {
      Delegate& entry = entries_[i];
      RefBase* subscriber = entry.subscriber.Get();
      if (!subscriber) {
        entry.subscriber.Reset();
        entries_.erase(entries_.begin() + i);
        --count;
        continue;
      }
      // Keeps a subscriber that lets go of its own last holder alive until its call returns.
      // An object no holder has taken yet is left alone: a holder would delete it on release.
      Strong<RefBase> hold;
      if (subscriber->StrongCount() > 0) hold = subscriber;
      void* receiver = entry.receiver;
      Trampoline trampoline = entry.trampoline;
      SetCurrentSlotReceiver(receiver);
      if (invoke(trampoline)) result = true;
      hold.Reset();
      if (frame.destroyed) return result;
      ++i;
    }
    firing_ = frame.outer;
    return result;
  }

 private:
  struct FireFrame {
    FireFrame* outer;
    bool destroyed;
  };

  void Append(RefBase* subscriber, void* receiver, Trampoline trampoline) {
    Delegate& entry = entries_.emplace_back();
    entry.subscriber = subscriber;
    entry.receiver = receiver;
    entry.trampoline = trampoline;
  }

  nstl::vector<Delegate> entries_;
  FireFrame* firing_ = nullptr;
};

// An event that passes one 32-bit or 64-bit value.
template <class Arg = void>
class Event : public EventCore<Arg> {
 public:
  bool Fire(Arg value) {
    return this->FireWith([value](auto trampoline) { return trampoline(value); });
  }
};

// An event that passes nothing.
template <>
class Event<void> : public EventCore<void> {
 public:
  bool Fire() {
    return FireWith([](auto trampoline) { return trampoline(); });
  }
};
