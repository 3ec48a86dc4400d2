// The stop command reaches one waiting process as a queued SIGINT carrying 1003.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "run/recorder_stop.h"
#include "test_support.h"

TEST(RecorderStop, QueuesSigintWithTheCommandToOneProcess)
{
    tk::SigintRecorder recorder;
    recorder.start();

    testing::internal::CaptureStderr();
    recmate_stop(static_cast<uint32_t>(recorder.pid));
    recmate_stop(0);            // no recorder: nothing
    recmate_stop(4294967295u);  // no process id (a wrapped -1): announced, nothing sent
    recmate_wait();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nstopping recmate...\n\nstopping recmate...\n");

    tk::SigintRecorder::Received r;
    ASSERT_TRUE(recorder.finish(r));
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.code, SI_QUEUE);
    EXPECT_EQ(r.pid, getpid());
    EXPECT_EQ(r.value, kRecmateStopCommand);
}
