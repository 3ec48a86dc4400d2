#include "io/write_gate.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

WriteGate::Pass::Pass(WriteGate* gate) : gate_(gate)
{
    if (!gate_)
        return;
    // counted first, then the gate looked at: a shut() that does not see this write yet has
    // shut the gate before it is looked at (both in one total order)
    gate_->writers_.fetch_add(1);
    if (!gate_->shut_.load())
        return;
    gate_->writers_.fetch_sub(1);
    for (;;)
        pause();
}

WriteGate::Pass::~Pass()
{
    if (gate_)
        gate_->writers_.fetch_sub(1);
}

bool WriteGate::shut(std::chrono::milliseconds bound)
{
    shut_.store(true);
    for (auto waited = std::chrono::milliseconds(0); writers_.load() != 0 && waited < bound;
         waited += std::chrono::milliseconds(1)) {
        timespec t{0, 1000 * 1000};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
    return writers_.load() == 0;
}
