#include "basic/object_base.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Releases what it holds in its destructor (object references in order, then its pointer
// reference) and its object references again in Dispose.
struct Node : CObjectBase {
  Node(Log* events, std::string label) : log(events), name(std::move(label)) {}
  ~Node() override {
    log->push_back("~" + name);
    ReleaseHeld();
    ptr.Reset();
    log->push_back("~" + name + " end");
  }
  void Dispose() override {
    log->push_back("dispose " + name);
    ReleaseHeld();
  }
  void ReleaseHeld() {
    for (auto& ref : refs) ref.Reset();
  }
  Log* log;
  std::string name;
  std::vector<CObjectRef<Node>> refs;
  CObjectPtr<Node> ptr;
};

TEST(ObjectBase, LastObjectReferenceDeletesWithoutDispose) {
  Log log;
  CObjectRef<Node> ref(new Node(&log, "a"));
  CObjectRef<Node> copy = ref;
  EXPECT_EQ(ref->ObjectCount(), 2u);
  ref.Reset();
  EXPECT_TRUE(log.empty());
  copy.Reset();
  EXPECT_EQ(log, (Log{"~a", "~a end"}));
}

TEST(ObjectBase, PointerReferencesOutliveTheDisposeOnce) {
  Log log;
  CObjectRef<Node> ref(new Node(&log, "a"));
  CObjectPtr<Node> ptr(ref.Get());
  CObjectPtr<Node> ptr2(ptr);
  ref.Reset();
  EXPECT_EQ(log, (Log{"dispose a"}));
  EXPECT_TRUE(ptr->IsDisposed());
  EXPECT_EQ(ptr->ObjectCount(), CObjectBase::kDisposedBit);
  EXPECT_EQ(ptr->PointerCount(), 2u);
  // An object reference taken and dropped again does not dispose a second time.
  CObjectRef<Node>(ptr.Get()).Reset();
  EXPECT_EQ(log, (Log{"dispose a"}));
  ptr.Reset();
  EXPECT_EQ(log.size(), 1u);
  ptr2.Reset();
  EXPECT_EQ(log, (Log{"dispose a", "~a", "~a end"}));
}

TEST(ObjectBase, ReleasesInsideADestructorRunAfterItInReleaseOrder) {
  Log log;
  CObjectRef<Node> outer(new Node(&log, "outer"));
  outer->refs.emplace_back(new Node(&log, "b"));
  outer->refs.emplace_back(new Node(&log, "c"));
  outer->refs[0]->refs.emplace_back(new Node(&log, "d"));  // released by b's destructor
  outer.Reset();
  EXPECT_EQ(log, (Log{"~outer", "~outer end", "~b", "~b end", "~c", "~c end", "~d", "~d end"}));
}

TEST(ObjectBase, DeletionsRunBeforeTheNextDispose) {
  Log log;
  CObjectRef<Node> outer(new Node(&log, "outer"));
  auto* p = new Node(&log, "p");
  auto* q = new Node(&log, "q");
  auto* r = new Node(&log, "r");
  outer->refs.emplace_back(p);  // p keeps its memory through q's pointer: disposed, not deleted
  outer->refs.emplace_back(r);  // r keeps its memory through p's pointer
  outer->refs.emplace_back(q);
  q->ptr = p;
  p->ptr = r;
  outer.Reset();
  EXPECT_EQ(log, (Log{"~outer", "~outer end",
                      // q was released after the disposes were queued and still goes first
                      "~q", "~q end", "dispose p", "~p", "~p end", "dispose r", "~r", "~r end"}));
}

TEST(ObjectBase, DisposeReleasesAreQueuedToo) {
  Log log;
  CObjectRef<Node> a(new Node(&log, "a"));
  CObjectPtr<Node> keep(a.Get());
  a->refs.emplace_back(new Node(&log, "b"));
  a.Reset();
  EXPECT_EQ(log, (Log{"dispose a", "~b", "~b end"}));
  keep.Reset();
  EXPECT_EQ(log.back(), "~a end");
}

// Deletes an object on another thread while this thread's deletion is running.
struct ThreadProbe : CObjectBase {
  explicit ThreadProbe(bool* deletedAtOnce) : deleted_at_once(deletedAtOnce) {}
  ~ThreadProbe() override {
    std::thread other([this] {
      Log log;
      CObjectRef<Node>(new Node(&log, "x")).Reset();
      *deleted_at_once = log.size() == 2;
    });
    other.join();
  }
  void Dispose() override {}
  bool* deleted_at_once;
};

TEST(ObjectBase, EachThreadHasItsOwnDeletionQueue) {
  bool deleted_at_once = false;
  CObjectRef<ThreadProbe>(new ThreadProbe(&deleted_at_once)).Reset();
  EXPECT_TRUE(deleted_at_once);
}

}  // namespace
