/*
 * Checks how thread contexts are numbered, listed and removed, and how the support layer starts
 * and stops on them. ContextThread keeps a context alive on another thread, so that several exist
 * at once and can be released in a chosen order. The later tests use ThreadEnv on the calling
 * thread. The module tests share gTrace, into which the hooks write their names, and gFailStart,
 * which makes one start hook raise.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/core/as_atoms.h"
#include "support/core/as_containers.h"
#include "support/core/as_thread.h"
#include "support/core/tests/thread_env.h"

namespace {

// A thread that creates a context, reports it, and keeps it until released.
class ContextThread {
 public:
  // Returns only after Run has published serial and id, so both can be read without the lock from
  // then on. The predicate covers a notification sent before the wait begins.
  ContextThread() : thread_([this] { Run(); }) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return created_; });
  }
  ~ContextThread() { Release(); }
  // May be called again, as the destructor does after an explicit release: the second call finds
  // nothing to join. On return the context is gone, because Run destroys it before the thread
  // ends.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  ASUns32 serial = 0, id = 0;

 private:
  void Run() {
    ASThreadContextCreate();
    std::unique_lock<std::mutex> lock(mutex_);
    serial = ASGetThreadSerial();
    id = ASGetThreadId();
    created_ = true;
    ready_.notify_all();
    // Waiting gives up the mutex, which lets the constructor wake and Release set its flag. The
    // same condition variable serves both directions, so each side tests its own flag.
    ready_.wait(lock, [this] { return release_; });
    ASThreadContextDestroy();
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  bool created_ = false, release_ = false;
  // Must stay the last member: members are initialised in declaration order, and the thread uses
  // the mutex, the condition variable and the flags as soon as it starts.
  std::thread thread_;
};

TEST(ThreadContext, SerialsIncreaseAndRemovedIdIsReusedFirst) {
  ASSERT_EQ(ASTlsInit(), 0u);
  ContextThread first, second, third;
  EXPECT_EQ(second.serial, first.serial + 1);
  EXPECT_EQ(third.serial, second.serial + 1);
  EXPECT_NE(first.id, second.id);
  EXPECT_NE(second.id, third.id);
  // The id is free once this returns, and the next context takes it. Its serial still moves on, so
  // a reused id comes with a new serial.
  second.Release();
  ContextThread fourth;
  EXPECT_EQ(fourth.serial, third.serial + 1);
  EXPECT_EQ(fourth.id, second.id);
}

// The numbering is process-wide, so it is checked in a fresh process (the
// threadsafe death-test style runs the statement in a newly started binary).
// Exits with 0 when serials and ids are as expected.
void CheckNumberingOfAFreshProcess() {
  if (ASTlsInit() != 0) std::_Exit(2);
  // Created with new because the process leaves through _Exit, which runs no destructors, while
  // the first and third threads are still waiting.
  auto* first = new ContextThread;
  auto* second = new ContextThread;
  auto* third = new ContextThread;
  second->Release();
  ContextThread fourth;
  const ASUns32 got[] = {first->serial, first->id, second->serial, second->id,
                         third->serial, third->id, fourth.serial,  fourth.id};
  // Pairs of serial and id. The fourth context has serial 4 but takes over id 2 from the released
  // second one.
  const ASUns32 want[] = {1, 1, 2, 2, 3, 3, 4, 2};
  for (int i = 0; i < 8; ++i) {
    if (got[i] != want[i]) {
      std::fprintf(stderr, "field %d is %u\n", i, got[i]);
      std::_Exit(3);
    }
  }
  std::_Exit(0);
}

TEST(ThreadContextDeathTest, FirstContextsOfAProcessCountFromOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckNumberingOfAFreshProcess(), testing::ExitedWithCode(0), "");
}

TEST(ThreadContext, SecondCreateKeepsContext) {
  ThreadEnv env;
  ASThreadContext* context = ASGetThreadContext();
  EXPECT_EQ(ASThreadContextCreate(), 0u);
  EXPECT_EQ(ASGetThreadContext(), context);
  EXPECT_EQ(context->contentsAtom, 0xFFFFFFFFu);
  EXPECT_EQ(context->optimizeSize, 1024u);
}

TEST(ThreadContext, ManyThreadsKeepTheListConsistent) {
  const ASUns32 before = ASGetLiveContextCount();
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failed] {
      for (int i = 0; i < 100; ++i) {
        // An id of 0 counts as a failure, so live contexts must have non-zero ids. The result goes
        // through an atomic because eight threads may write it.
        if (ASThreadContextCreate() != 0 || ASGetThreadId() == 0) failed = true;
        ASThreadContextDestroy();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(ASGetLiveContextCount(), before);
}

TEST(ThreadContext, ContextOfExitingThreadIsRemoved) {
  const ASUns32 before = ASGetLiveContextCount();
  // The thread ends without destroying its context. The join waits until the thread has fully
  // ended, so the count below is read after the cleanup.
  std::thread([] {
    ASThreadContextCreate();
    ASThreadHeapCreate();
    ASMalloc(100);  // left for the exit guard to release with the heap
  }).join();
  EXPECT_EQ(ASGetLiveContextCount(), before);
}

TEST(ThreadContext, SerialCounterWraps) {
  ThreadEnv env;
  ASThreadSetSerialCounter(0xFFFF);
  // The counter has 16 bits: 0xFFFF is still handed out, then it starts again at 0, so serials can
  // repeat in a long-running process.
  EXPECT_EQ(ASThreadNextSerial(), 0xFFFF);
  EXPECT_EQ(ASThreadNextSerial(), 0);
}

TEST(SupportStart, ConfigurationList) {
  ThreadEnv env(true);
  EXPECT_EQ(ASConfigGet(ASAtomFromString("CanEdit")), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(ASConfigGet(ASAtomFromString("Product"))),
               "Morva PDF Library");
  EXPECT_EQ(ASConfigGet(ASAtomFromString("NoSuchKey")), -1);
  // The count is compared after the set to show that an existing key is overwritten and not added
  // a second time.
  const ASInt32 pairs = ASListCount(ASGetThreadContext()->configList);
  ASConfigSet(ASAtomFromString("CanEdit"), 0);
  EXPECT_EQ(ASConfigGet(ASAtomFromString("CanEdit")), 0);
  EXPECT_EQ(ASListCount(ASGetThreadContext()->configList), pairs);
}

TEST(SupportStart, TermWithoutInitDoesNothing) {
  ThreadEnv env;
  // ThreadEnv relies on this: its Stop calls ASSupportTerm whether or not the support layer was
  // started.
  ASSupportTerm();
  EXPECT_FALSE(ASGetThreadContext()->supportStarted);
}

// Hooks run in their start order, stop in their stop order, and a failing
// start stops the modules already started.
std::vector<std::string> gTrace;
ASErrorCode gFailStart = 0;
void StartA(ASThreadContext*) { gTrace.push_back("startA"); }
void StopA(ASThreadContext*) { gTrace.push_back("stopA"); }
void StartB(ASThreadContext*) {
  gTrace.push_back("startB");
  if (gFailStart) ASRaise(gFailStart);
}
void StopB(ASThreadContext*) { gTrace.push_back("stopB"); }
// The numbers decide the order, not the registration. B is registered first, but A starts earlier
// with 2000 against 2001, and B stops earlier with 2001 against 2002.
const ASThreadModule kB = {"test-b", 2001, StartB, 2001, StopB};
const ASThreadModule kA = {"test-a", 2000, StartA, 2002, StopA};

TEST(SupportStart, ModuleHooksRunInOrder) {
  ASThreadModuleRegister(&kB);
  ASThreadModuleRegister(&kA);
  // A repeated registration has no effect: startA appears once in the trace.
  ASThreadModuleRegister(&kA);
  {
    gTrace.clear();
    ThreadEnv env(true);
    ASSupportTerm();
    EXPECT_EQ(gTrace, (std::vector<std::string>{"startA", "startB", "stopB", "stopA"}));
  }
  gTrace.clear();
  gFailStart = kASErrNoMemory;
  ThreadEnv env;
  EXPECT_EQ(RaisedBy([] { ASSupportInit(0); }), kASErrNoMemory);
  gFailStart = 0;
  // StopB runs although StartB raised, so a stop hook has to cope with a start that did not
  // finish.
  EXPECT_EQ(gTrace, (std::vector<std::string>{"startA", "startB", "stopB", "stopA"}));
  EXPECT_FALSE(ASGetThreadContext()->supportStarted);
}

}  // namespace
