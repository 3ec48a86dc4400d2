#include "run/recorder_stop.h"

#include <pthread.h>
#include <signal.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "io/message_filter.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_done;
int g_outstanding = 0;  // stop threads started and not yet finished

void* send_stop(void* arg)
{
    const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
    union sigval value;
    value.sival_int = kRecmateStopCommand;
    // sigqueue reaches exactly one process: the id is above 0 (never a process group)
    sigqueue(pid, SIGINT, value);
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_outstanding;
    g_done.notify_all();  // while holding the lock: the waiter cannot return before this ends
    return nullptr;
}

}  // namespace

void recmate_stop(uint32_t pid)
{
    if (pid == 0)
        return;
    {
        const ReportText report;
        std::fprintf(stderr, "\nstopping recmate...\n");
    }
    if (pid > static_cast<uint32_t>(INT_MAX))
        return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_outstanding;
    }
    // the thread inherits the blocked interrupt signals of the caller
    pthread_t thread;
    if (pthread_create(&thread, &attr, send_stop, reinterpret_cast<void*>(static_cast<intptr_t>(pid))) != 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        --g_outstanding;
    }
    pthread_attr_destroy(&attr);
}

void recmate_wait()
{
    std::unique_lock<std::mutex> lock(g_mutex);
    g_done.wait(lock, [] { return g_outstanding == 0; });
}
