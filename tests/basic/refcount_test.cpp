/*
 * Tests the intrusive reference counting built on RefCounter, using Strong and Weak holders,
 * destructor counters and Mem::LiveBlocks. When the strong count reaches zero the object is
 * destroyed. Its memory block stays live while any Weak holder still refers to it, and the last
 * Weak release frees it. The tests also cover a weak self-reference dropped in its own destructor,
 * and operations on an object already destroyed. They check a virtual base that shares one count,
 * self-assignment, and NewOrNull turning allocation failure into a null holder.
 */
#include "basic/refcount.h"

#include <gtest/gtest.h>

#include <string>

#include "nstl/alloc.h"
#include "support/warnings.h"

namespace {

// Increments the caller's counter in its destructor, so a test can see the object was destroyed
// exactly once.
struct Probe : RefCounter {
  explicit Probe(int* destroyedCount) : destroyed(destroyedCount) {}
  ~Probe() override { ++*destroyed; }
  int* destroyed;
};

// Holds a weak reference to itself, released by its own destructor.
struct SelfWatcher : RefCounter {
  explicit SelfWatcher(int* destroyedCount) : destroyed(destroyedCount) { self = this; }
  ~SelfWatcher() override {
    // Drops the last weak reference while the object is being destroyed; the test expects no
    // warning and no leftover block.
    self.Reset();
    ++*destroyed;
  }
  Weak<SelfWatcher> self;
  int* destroyed;
};

// Virtual inheritance gives Both a single RefCounter, so Strong holders typed as IA, IB or Both
// all share one count.
struct IA : virtual RefCounter {
  virtual int A() const = 0;
};
struct IB : virtual RefCounter {
  virtual int B() const = 0;
};
struct Both : IA, IB {
  explicit Both(int* destroyedCount) : destroyed(destroyedCount) {}
  ~Both() override { ++*destroyed; }
  int A() const override { return 1; }
  int B() const override { return 2; }
  int* destroyed;
};

TEST(RefCount, LastStrongWithoutWeakFreesAtOnce) {
  int destroyed = 0;
  // Baseline taken first, so only this test's own allocations are compared afterwards.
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
  // The count here is live + 1 because the destroyed object's block is still live while w refers
  // to it.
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
  // Reassigning releases the dead block, so the only extra block left belongs to other.
  w = other;
  EXPECT_EQ(Mem::LiveBlocks(), live + 1);
  EXPECT_EQ(w.Get(), other.Get());
}

TEST(RefCount, WeakReleasedInsideOwnDestructor) {
  int destroyed = 0;
  uint32_t live = Mem::LiveBlocks();
  // First run only checks that destruction prints no warning; the second run checks the counts.
  std::string out = TestSupport::CaptureWarnings([] {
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

// An object already destroyed whose block a weak holder keeps: reference operations on it
// change no count and destroy nothing again; those that point at a fault say so.
TEST(RefCount, OperationsOnADestroyedObjectChangeNothing) {
  struct Case {
    const char* operation;
    void (*run)(Probe* destroyedObject);
    const char* warning;  // nullptr: silent
  };
  const Case cases[] = {
      {.operation = "a weak reference made from it",
       .run =
           [](Probe* raw) {
             // A Weak built from a destroyed object's raw pointer reads as null and prints
             // nothing.
             Weak<Probe> w(raw);
             EXPECT_EQ(w.Get(), nullptr);
           },
       .warning = nullptr},
      {.operation = "a hold",
       .run = [](Probe* raw) { Hold(raw); },
       .warning = "Trying to hold invalid object"},
      {.operation = "one release too many",
       .run = [](Probe* raw) { RefOps::ReleaseStrong(raw); },
       .warning = "Releasing not valid object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    int destroyed = 0;
    Weak<Probe> keep;
    Probe* raw = nullptr;
    {
      Strong<Probe> p(new Probe(&destroyed));
      raw = p.Get();
      // keep holds the block, so raw stays readable after p destroys the object.
      keep = p;
    }
    const int32_t weakBefore = raw->WeakCount();
    const std::string out = TestSupport::CaptureWarnings([&] { c.run(raw); });
    if (c.warning) {
      // A warning must begin with "refcount.h:" and contain the message on its own tab-indented
      // line.
      EXPECT_EQ(out.rfind("refcount.h:", 0), 0u) << out;
      std::string line = "\t";
      line.append(c.warning).append("\n");
      EXPECT_NE(out.find(line), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    // A destroyed object reads a strong count of -1, and no case changes it.
    EXPECT_EQ(raw->StrongCount(), -1);
    EXPECT_EQ(raw->WeakCount(), weakBefore);
    EXPECT_EQ(destroyed, 1);
  }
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
    // Three holders of different static types give a count of 3 on the one shared base.
    EXPECT_EQ(both->StrongCount(), 3);
    EXPECT_EQ(a->A() + b->B(), 3);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(wb.Get(), nullptr);
  // Releasing a Weak<IB> frees the whole Both block, bringing LiveBlocks back to the baseline.
  wb.Reset();
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

TEST(RefCount, AssignmentTakesNewBeforeReleasingOld) {
  int destroyed = 0;
  Strong<Probe> p(new Probe(&destroyed));
  Strong<Probe>& alias = p;
  // Self-assignment through an alias: if the old reference were released before the new one was
  // taken, the count would reach zero and destroy p.
  p = alias;
  p = p.Get();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(p->StrongCount(), 1);
}

// Larger than any heap: malloc refuses it without touching memory.
struct Enormous : RefCounter {
  // 2^62 bytes.
  char bytes[size_t(1) << 62];
};

// Fails the way a constructor does when one of its own allocations finds the heap exhausted.
struct FailsInside : RefCounter {
  explicit FailsInside(int* made) {
    ++*made;
    throw std::bad_alloc();
  }
};

TEST(RefCount, NewOrNullAnswersAnExhaustedHeapWithNull) {
  uint32_t live = Mem::LiveBlocks();
  EXPECT_FALSE(NewOrNull<Enormous>());
  int made = 0;
  // made == 1 shows the constructor ran before the failure was turned into a null result.
  EXPECT_FALSE(NewOrNull<FailsInside>(&made));
  EXPECT_EQ(made, 1);
  // The failed constructor's block went back.
  EXPECT_EQ(Mem::LiveBlocks(), live);

  int destroyed = 0;
  {
    Strong<Probe> p = NewOrNull<Probe>(&destroyed);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->StrongCount(), 1);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(Mem::LiveBlocks(), live);
}

}  // namespace
