/*
 * Checks who ends an AwThread's life: a started one runs once and deletes itself, while one never
 * started is deleted by its owner without running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ipc/kavrinunication_private.h"

using namespace kavrin;

namespace {

struct Probe : AwThread {
  Probe(std::atomic<int>* ran, std::atomic<int>* destroyed) : ran(ran), destroyed(destroyed) {}
  ~Probe() override { ++*destroyed; }
  void Run() override { ++*ran; }
  std::atomic<int>* ran;
  std::atomic<int>* destroyed;
};

TEST(AwThreadTest, StartedThreadRunsAndDeletesItself) {
  std::atomic<int> ran{0}, destroyed{0};
  auto* p = new Probe(&ran, &destroyed);
  // The handle is taken before Start, because p may already be deleted once the thread runs.
  std::thread handle = p->TakeHandle();
  p->Start();
  handle.join();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(AwThreadTest, NeverStartedThreadEndsWithoutRunning) {
  std::atomic<int> ran{0}, destroyed{0};
  delete new Probe(&ran, &destroyed);  // joins the suspended thread
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
