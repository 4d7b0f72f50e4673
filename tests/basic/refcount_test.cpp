#include "basic/refcount.h"

#include <gtest/gtest.h>

#include <string>

#include "nstl/alloc.h"

namespace {

struct Probe : RefCounter {
  explicit Probe(int* destroyed) : destroyed(destroyed) {}
  ~Probe() override { ++*destroyed; }
  int* destroyed;
};

// Holds a weak reference to itself, released by its own destructor.
struct SelfWatcher : RefCounter {
  explicit SelfWatcher(int* destroyed) : destroyed(destroyed) { self = this; }
  ~SelfWatcher() override {
    self.Reset();
    ++*destroyed;
  }
  Weak<SelfWatcher> self;
  int* destroyed;
};

struct IA : virtual RefCounter {
  virtual int A() const = 0;
};
struct IB : virtual RefCounter {
  virtual int B() const = 0;
};
struct Both : IA, IB {
  explicit Both(int* destroyed) : destroyed(destroyed) {}
  ~Both() override { ++*destroyed; }
  int A() const override { return 1; }
  int B() const override { return 2; }
  int* destroyed;
};

std::string Captured(void (*body)()) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

TEST(RefCount, LastStrongWithoutWeakFreesAtOnce) {
  int destroyed = 0;
  uint32_t live = Mem::LiveBlocks();
  {
    Strong<Probe> p(new Probe(&destroyed));
    Strong<Probe> q = p;
    EXPECT_EQ(p->StrongCount(), 2);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(RefCount, WeakKeepsMemoryButNotObject) {
  int destroyed = 0;
  uint32_t live = Mem::LiveBlocks();
  Weak<Probe> w;
  {
    Strong<Probe> p(new Probe(&destroyed));
    w = p;
    EXPECT_TRUE(w.IsAlive());
    EXPECT_EQ(w.Get(), p.Get());
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(w.IsAlive());
  EXPECT_EQ(w.Get(), nullptr);
  EXPECT_EQ(Mem::LiveBlocks(), live + 1) << "the block stays until the weak holder goes";
  w.Reset();
  EXPECT_EQ(Mem::LiveBlocks(), live);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCount, WeakReassignedFreesDeadBlock) {
  int destroyed = 0;
  uint32_t live = Mem::LiveBlocks();
  Weak<Probe> w;
  {
    Strong<Probe> p(new Probe(&destroyed));
    w = p;
  }
  Strong<Probe> other(new Probe(&destroyed));
  w = other;
  EXPECT_EQ(Mem::LiveBlocks(), live + 1);
  EXPECT_EQ(w.Get(), other.Get());
}

TEST(RefCount, WeakReleasedInsideOwnDestructor) {
  int destroyed = 0;
  uint32_t live = Mem::LiveBlocks();
  std::string out = Captured([] {
    int d = 0;
    Strong<SelfWatcher> s(new SelfWatcher(&d));
  });
  EXPECT_EQ(out, "");
  {
    Strong<SelfWatcher> s(new SelfWatcher(&destroyed));
    EXPECT_EQ(s->WeakCount(), 1);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(RefCount, DestroyedObjectAssignedToWeakGivesNullSilently) {
  int destroyed = 0;
  Weak<Probe> keep;
  Probe* raw = nullptr;
  {
    Strong<Probe> p(new Probe(&destroyed));
    raw = p.Get();
    keep = p;
  }
  int32_t weak_before = raw->WeakCount();
  testing::internal::CaptureStdout();
  Weak<Probe> w(raw);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(w.Get(), nullptr);
  EXPECT_EQ(raw->WeakCount(), weak_before);
}

TEST(RefCount, HoldOnDestroyedObjectWarnsAndChangesNothing) {
  int destroyed = 0;
  Weak<Probe> keep;
  Probe* raw = nullptr;
  {
    Strong<Probe> p(new Probe(&destroyed));
    raw = p.Get();
    keep = p;
  }
  testing::internal::CaptureStdout();
  Hold(raw);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("refcount.h:"), std::string::npos);
  EXPECT_NE(out.find("\tTrying to hold invalid object\n"), std::string::npos);
  EXPECT_EQ(raw->StrongCount(), -1);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCount, ReleasingTooOftenWarns) {
  int destroyed = 0;
  Weak<Probe> keep;
  Probe* raw = nullptr;
  {
    Strong<Probe> p(new Probe(&destroyed));
    raw = p.Get();
    keep = p;
  }
  testing::internal::CaptureStdout();
  RefOps::ReleaseStrong(raw);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\tReleasing not valid object\n"), std::string::npos);
  EXPECT_EQ(destroyed, 1);
}

TEST(RefCount, VirtualBaseHasOneCountAndFreesTheWholeBlock) {
  int destroyed = 0;
  uint32_t live = Mem::LiveBlocks();
  Weak<IB> wb;
  {
    Strong<Both> both(new Both(&destroyed));
    Strong<IA> a(both.Get());
    Strong<IB> b(both.Get());
    wb = b;
    EXPECT_EQ(both->StrongCount(), 3);
    EXPECT_EQ(a->A() + b->B(), 3);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(wb.Get(), nullptr);
  wb.Reset();
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(RefCount, AssignmentTakesNewBeforeReleasingOld) {
  int destroyed = 0;
  Strong<Probe> p(new Probe(&destroyed));
  Strong<Probe>& alias = p;
  p = alias;
  p = p.Get();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->StrongCount(), 1);
}

}  // namespace
