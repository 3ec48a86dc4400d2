// The stop command reaches one waiting process as a queued SIGINT carrying 1003.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "run/recorder_stop.h"

namespace {

struct Received {
    int count = 0;
    int code = 0;
    int pid = 0;
    int value = 0;
};

// A child that waits in sigwaitinfo for SIGINT (up to 10 s for the first, then 0.3 s for more)
// and reports what came through `fd`. SIGINT is blocked before the fork, so none is lost.
pid_t start_recorder(int fd)
{
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    const pid_t pid = fork();
    if (pid == 0) {
        Received r;
        siginfo_t info;
        timespec wait = {10, 0};
        while (sigtimedwait(&set, &info, &wait) == SIGINT) {
            if (r.count++ == 0) {
                r.code = info.si_code;
                r.pid = info.si_pid;
                r.value = info.si_value.sival_int;
            }
            wait = {0, 300000000};
        }
        (void)!write(fd, &r, sizeof r);
        _exit(0);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

}  // namespace

TEST(RecorderStop, QueuesSigintWithTheCommandToOneProcess)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = start_recorder(fds[1]);
    ASSERT_GT(child, 0);
    close(fds[1]);

    testing::internal::CaptureStderr();
    recmate_stop(static_cast<uint32_t>(child));
    recmate_stop(0);            // no recorder: nothing
    recmate_stop(4294967295u);  // no process id (a wrapped -1): announced, nothing sent
    recmate_wait();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nstopping recmate...\n\nstopping recmate...\n");

    Received r;
    ASSERT_EQ(read(fds[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.code, SI_QUEUE);
    EXPECT_EQ(r.pid, getpid());
    EXPECT_EQ(r.value, kRecmateStopCommand);
}
