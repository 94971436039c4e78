/*
 * Checks directory locks within one process and between processes: shared holders coexist, an
 * exclusive one stands alone, and a conflicting request without LK_WAIT answers LK_BUSY. Each test
 * locks a fresh temporary directory, which is removed afterwards. Forked children play holder and
 * waiter where a lock must outlast a wait or end with its process.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct lockdir : testing::Test {
  char dir[32] = "/tmp/kvlkXXXXXX";
  std::string dos;
  void SetUp() override {
    ASSERT_NE(mkdtemp(dir), nullptr);
    dos = std::string("C:") + dir + "\\";
  }
  void TearDown() override {
    std::string cmd = std::string("rm -rf '") + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

TEST_F(lockdir, SharedHoldersKeepOutOneWriterAndTheOtherWayRound) {
  int a = dir_lock(dos.c_str(), LK_SHARED);
  int b = dir_lock(dos.c_str(), LK_SHARED);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(dir_lock(dos.c_str(), LK_EXCL), LK_BUSY);
  dir_unlock(a);
  // One shared holder is left, and that is enough to refuse a writer.
  EXPECT_EQ(dir_lock(dos.c_str(), LK_EXCL), LK_BUSY);
  dir_unlock(b);
  int w = dir_lock(dos.c_str(), LK_EXCL);
  ASSERT_GE(w, 0);
  EXPECT_EQ(dir_lock(dos.c_str(), LK_SHARED), LK_BUSY);
  EXPECT_EQ(dir_lock(dos.c_str(), LK_EXCL), LK_BUSY);
  dir_unlock(w);

  errno = 0;
  EXPECT_EQ(dir_lock((dos + "MISSING\\").c_str(), LK_SHARED), LK_FAILED);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(lockdir, WaitingTakesTheLockWhenItsHolderEndsHoweverItEnds) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t holder = fork();
  if (holder == 0) {
    // Holds the lock until killed.
    if (dir_lock(dos.c_str(), LK_EXCL) < 0) _exit(1);
    (void)!write(pipefd[1], "x", 1);
    pause();
    _exit(0);
  }
  char c;
  // The byte is sent only after the holder has its lock, so the next check cannot run too early.
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  EXPECT_EQ(dir_lock(dos.c_str(), LK_SHARED), LK_BUSY);
  pid_t waiter = fork();
  if (waiter == 0) _exit(dir_lock(dos.c_str(), LK_SHARED | LK_WAIT) >= 0 ? 0 : 1);
  usleep(100000);
  int st;
  EXPECT_EQ(waitpid(waiter, &st, WNOHANG), 0);  // still waiting
  kill(holder, SIGKILL);
  waitpid(holder, &st, 0);
  ASSERT_EQ(waitpid(waiter, &st, 0), waiter);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The waiter never unlocked; its exit alone must have freed the shared lock.
  int w = dir_lock(dos.c_str(), LK_EXCL);
  EXPECT_GE(w, 0);
  dir_unlock(w);
}

}  // namespace
