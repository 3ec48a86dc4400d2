// A gate that the writes into an output file pass, so that a thread which ends the process can
// stop them and then take the file as it stands: once the gate is shut no write starts any more,
// and the writes under way can be waited for.
#pragma once

#include <atomic>
#include <chrono>

class WriteGate {
public:
    WriteGate() = default;
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;

    // Held around one write (or truncation) of the file. While the gate is open it passes at
    // once; once it is shut it never returns: the process is being ended, and the file must not
    // change behind the thread that ends it. A null gate passes everything.
    class Pass {
    public:
        explicit Pass(WriteGate* gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        WriteGate* gate_;
    };

    // Shuts the gate and waits up to `bound` for the writes under way; true when none is left.
    bool shut(std::chrono::milliseconds bound);
    // Opens it again for the next file (a gate is shut only on the way out of the process).
    void open() { shut_.store(false); }

private:
    std::atomic<int> writers_{0};
    std::atomic<bool> shut_{false};
};
