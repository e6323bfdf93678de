/*
 * Checks how errors travel through a thread's chain of exception frames and how C++ exceptions
 * become error codes. A scope pushes a frame and pops it when it is destroyed, and ASRaise throws
 * an _ASExceptionInfo to the nearest handler. Core frames use a separate growing stack and hand
 * control back through a restore procedure. Tests that hold a ThreadEnv have a thread context,
 * while a few deliberately run without one; many end by checking that the chain is back where it
 * began.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/core/as_errors.h"
#include "support/core/tests/thread_env.h"

namespace {

TEST(Frames, RaiseReachesInnerCatchWithHeadRestoredAndRethrowReachesOuter) {
  ThreadEnv env;
  // Points at the chain's head pointer itself, so each later read of *head sees the current top
  // frame.
  ASExceptionFrame** head = ASGetExceptionFrameChain();
  ASExceptionFrame* before = *head;
  ASExceptionFrame* outerFrame = nullptr;
  ASErrorCode innerCode = 0, outerCode = 0;
  // Starts at a value no raise here uses, so the final 0 must come from the second raise.
  ASUns32 outerExtra = 99;
  try {
    ASExceptionScope outer;
    outerFrame = outer.frame();
    try {
      ASExceptionScope inner;
      ASExceptionScope innermost;
      EXPECT_EQ(*head, innermost.frame());
      ASRaise(0x40000123, 7);
    } catch (const _ASExceptionInfo& e) {
      innerCode = e.code;
      EXPECT_EQ(e.extra, 7u);
      EXPECT_EQ(*head, outerFrame);  // both inner frames popped while unwinding
      // Raised from inside the handler. The outer frame is on top by now, so this reaches the
      // outer catch, with the same code and a new extra value.
      ASRaise(e.code, 0);
    }
  } catch (const _ASExceptionInfo& e) {
    outerCode = e.code;
    outerExtra = e.extra;
  }
  EXPECT_EQ(innerCode, 0x40000123u);
  EXPECT_EQ(outerCode, 0x40000123u);
  EXPECT_EQ(outerExtra, 0u);
  EXPECT_EQ(*head, before);
}

TEST(Frames, NestedPopInOrderAndOuterPopDiscardsInner) {
  ThreadEnv env;
  ASExceptionFrame** head = ASGetExceptionFrameChain();
  ASExceptionFrame* before = *head;
  {
    ASExceptionScope outer;
    { ASExceptionScope inner; }
    EXPECT_EQ(*head, outer.frame());
  }
  EXPECT_EQ(*head, before);

  ASExceptionFrame outer{}, inner{};
  ASExceptionFramePush(&outer, head);
  ASExceptionFramePush(&inner, head);
  // Pops the outer frame while the inner one is still above it. The head goes straight to what
  // preceded the outer frame, which drops both.
  ASExceptionFramePop(&outer);
  EXPECT_EQ(*head, before);
}

TEST(Frames, WorkWithoutContext) {
  // A context left behind by an earlier test would make this case meaningless.
  ASSERT_FALSE(ASHasThreadContext());
  EXPECT_EQ(RaisedBy([] { ASRaise(kASErrBadParm); }), kASErrBadParm);
}

// An export starts or stops the thread's context inside its own frame.
TEST(Frames, OutliveTheContextTheyWerePushedAround) {
  ASSERT_FALSE(ASHasThreadContext());
  // RaisedBy's frame is pushed before the context exists and must still catch after it is
  // destroyed, so the chain cannot live inside the context.
  EXPECT_EQ(RaisedBy([] {
              ASThreadContextCreate();
              ASThreadContextDestroy();
              ASRaise(kASErrNoMemory);
            }),
            kASErrNoMemory);
  // Here the scope is pushed while the context exists and popped after it is gone, when the lambda
  // returns.
  EXPECT_EQ(RaisedBy([] {
              ASThreadContextCreate();
              ASExceptionScope inner;
              ASThreadContextDestroy();
            }),
            0u);
  EXPECT_EQ(*ASGetExceptionFrameChain(), nullptr);
}

TEST(FramesDeathTest, RaiseWithoutFrameEndsProcessWithStatus1) {
  // This style starts the test program afresh for the child process, instead of only forking a
  // process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // There is no RaisedBy here, so no frame is present and the raise ends the process. The empty
  // pattern accepts any error output.
  EXPECT_EXIT(ASRaise(kASErrGeneral), testing::ExitedWithCode(1), "");
}

// Carries its code and is a standard exception too: the code wins.
struct CodedError : std::runtime_error, ASErrorCarrier {
  CodedError() : std::runtime_error("coded") {}
  ASErrorCode Code() const noexcept override { return 0x40030011; }
};

TEST(Boundary, ForeignExceptionsMapToCodes) {
  // A type outside the std::exception family, to reach the last, general mapping.
  struct Odd {};
  const struct {
    const char* name;
    void (*body)();
    ASErrorCode expected;
  } cases[] = {
      {"none", [] {}, 0},
      {"raise", [] { ASRaise(0x40050009); }, 0x40050009},
      {"bad_alloc", [] { throw std::bad_alloc(); }, kASErrNoMemory},
      {"runtime_error", [] { throw std::runtime_error("x"); }, kASErrStdException},
      {"out_of_range", [] { (void)std::string().at(3); }, kASErrStdException},
      {"int", [] { throw 5; }, kASErrGeneral},
      {"odd", [] { throw Odd{}; }, kASErrGeneral},
      {"carrier", [] { throw CodedError(); }, 0x40030011},
  };
  ThreadEnv env;
  // Both bad_alloc and the carrier are also standard exceptions, so their specific mappings have
  // to win over the general one for std::exception.
  for (const auto& c : cases) EXPECT_EQ(ASCatchToCode(c.body), c.expected) << c.name;
  EXPECT_EQ(*ASGetExceptionFrameChain(), nullptr);
}

TEST(Boundary, ConvertForeignExceptionsRaisesThroughTheFrame) {
  ThreadEnv env;
  EXPECT_EQ(RaisedBy([] { ASConvertForeignExceptions([] { throw std::bad_alloc(); }); }),
            kASErrNoMemory);
  // An error that is already a raise passes through with its code unchanged.
  EXPECT_EQ(RaisedBy([] { ASConvertForeignExceptions([] { ASRaise(0x40000321); }); }), 0x40000321u);
  EXPECT_EQ(ASConvertForeignExceptions([] { return 42; }), 42);
}

// A client restore procedure that hands control back by throwing.
struct Restored {
  void* environment;
};
// Throwing carries control out of ASCoreRaise and lets the test see which environment pointer it
// was given.
void ThrowingRestore(void* environment) { throw Restored{environment}; }

TEST(CoreFrames, StackGrowsByChunksAndShrinksPastThreshold) {
  ThreadEnv env;
  ASThreadContext* context = ASGetThreadContext();
  ASCoreFrameStack* stack = context->coreFrames;
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(stack->chunkSize, 200u);
  EXPECT_EQ(stack->shrinkThreshold, 250u);
  // Fills the first chunk exactly; only the next push needs a second one.
  for (int i = 0; i < 200; ++i) ASCoreFramePush(nullptr, ThrowingRestore);
  EXPECT_EQ(stack->capacity, 200u);
  ASCoreFramePush(nullptr, ThrowingRestore);
  EXPECT_EQ(stack->capacity, 400u);
  EXPECT_EQ(stack->depth, 201u);
  while (stack->depth > 151) ASCoreFramePop();
  // At depth 151 there are 249 unused slots, one short of the threshold, so the stack keeps its
  // size. The distance between growing at 201 and shrinking at 150 avoids resizing on every push
  // and pop near a chunk boundary.
  EXPECT_EQ(stack->capacity, 400u);
  ASCoreFramePop();  // depth 150: 400 - 150 reaches 250
  EXPECT_EQ(stack->capacity, 200u);
  while (stack->depth) ASCoreFramePop();
  EXPECT_EQ(*ASGetExceptionFrameChain(), nullptr);
}

TEST(CoreFrames, RaiseCallsRestoreAndRecordsCode) {
  ThreadEnv env;
  int environment = 0;
  try {
    ASCoreFramePush(&environment, ThrowingRestore);
    // Records the code, then calls the top frame's restore procedure with the pointer given at the
    // push.
    ASCoreRaise(0x40000555);
  } catch (const Restored& r) {
    EXPECT_EQ(r.environment, &environment);
  }
  ASCoreFramePop();
  // Read after the pop, so the code must outlast the frame.
  EXPECT_EQ(ASCoreGetErrorCode(), 0x40000555u);
  EXPECT_EQ(*ASGetExceptionFrameChain(), nullptr);
}

TEST(ErrorStrings, RegistrationCodesAndGrowth) {
  ThreadEnv env;
  // The first argument becomes the top hex digit and the low 16 bits hold the index, which starts
  // at 0.
  EXPECT_EQ(ASRegisterErrorString(4, "first"), 0x400C0000u);
  // Each text is a temporary that dies after the call. Since "text5" is looked up later,
  // registration has to keep its own copy.
  for (int i = 1; i < 16; ++i) ASRegisterErrorString(4, ("text" + std::to_string(i)).c_str());
  const ASErrorCode seventeenth = ASRegisterErrorString(2, "seventeenth");
  // Index 16, or 0x10: the numbering runs on across different first arguments.
  EXPECT_EQ(seventeenth, 0x200C0010u);
  EXPECT_STREQ(ASGetRegisteredErrorString(seventeenth), "seventeenth");
  EXPECT_STREQ(ASGetRegisteredErrorString(0x400C0000), "first");
  EXPECT_STREQ(ASGetRegisteredErrorString(0x00000005), "text5");  // only the index counts
  // Index 17 is one past the last entry and gives null.
  EXPECT_EQ(ASGetRegisteredErrorString(0x400C0011), nullptr);
  ASFreeRegisteredErrorStrings();
  EXPECT_EQ(ASGetRegisteredErrorString(0x400C0000), nullptr);
}

TEST(ErrorStrings, ProcedureOrEmptyText) {
  ThreadEnv env;
  char buffer[16] = "junk";
  // With no procedure installed the result is 0 and the old buffer contents are replaced by an
  // empty string.
  EXPECT_EQ(ASGetErrorString(kASErrGeneral, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  ASSetErrorStringProc([](ASErrorCode code, char* out, ASInt32 size) -> ASInt32 {
    return std::snprintf(out, size, "E%X", code);
  });
  // The procedure's return value is passed on: "E40000002" has 9 characters.
  EXPECT_EQ(ASGetErrorString(0x40000002, buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "E40000002");
}

}  // namespace
