// Writes into a regular file that go on while the run computes the next block. A write is
// copied and handed to a helper of the run's threads, which writes it through a duplicate of the
// file's descriptor (same file position, so the bytes land where a direct write would put
// them); the next write or any other step on the file first waits for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/write_gate.h"
#include "stage/worker_pool.h"

class WriteBehind {
public:
    explicit WriteBehind(WorkerPool& pool) : pool_(pool) {}
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();

    // Hands a copy of `count` bytes to a helper to be written into `fd`, passing `gate` (may be
    // null) for the write. False when it cannot (the run's helpers have not started, or the
    // descriptor cannot be duplicated): the caller writes them itself. finish() must have ended
    // the write before.
    bool start(int fd, const uint8_t* bytes, size_t count, WriteGate* gate = nullptr);
    // Waits for the write under way, if any; false when it failed, with errno's value in `error`
    // (0: the file took nothing). Reports a failure once.
    bool finish(int& error);
    // Bytes handed over whose write may not be done yet.
    uint64_t pending() const { return busy_ ? count_ : 0; }

private:
    static void write_now(void* self);

    WorkerPool& pool_;
    std::vector<uint8_t> data_;
    size_t count_ = 0;
    int fd_ = -1;       // the duplicate the helper writes through, closed after the write
    WriteGate* gate_ = nullptr;
    bool busy_ = false;
    bool ok_ = true;
    int error_ = 0;
};
