// An array of doubles that shares no cache line with any other allocation. The threads of a run
// write the states of different channels at the same time: state on a line that another thread
// writes would pass that line between their caches at every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PaddedArray {
public:
    // n doubles of value v, starting on a 64-byte boundary with two lines of room on each side
    // (the processor may fetch lines in pairs).
    void assign(size_t n, double v)
    {
        store_.assign(n + 2 * kPad + kLine, v);
        const uintptr_t at = reinterpret_cast<uintptr_t>(store_.data() + kPad);
        offset_ = kPad + (64 - at % 64) % 64 / sizeof(double);
        size_ = n;
    }
    double* data() { return store_.data() + offset_; }
    const double* data() const { return store_.data() + offset_; }
    size_t size() const { return size_; }
    double* begin() { return data(); }
    double* end() { return data() + size_; }
    double& operator[](size_t i) { return data()[i]; }
    const double& operator[](size_t i) const { return data()[i]; }

private:
    static constexpr size_t kLine = 64 / sizeof(double);
    static constexpr size_t kPad = 2 * kLine;
    std::vector<double> store_;
    size_t offset_ = 0;
    size_t size_ = 0;
};
