// MT19937 (32-bit output, standard tempering) that twists and tempers its 624 state words a
// block at a time with vector instructions. It hands out exactly the numbers std::mt19937 gives
// for the same seed, in the same order; only the refill is cheaper.
#pragma once

#include <cstddef>
#include <cstdint>

class Mt19937Block {
public:
    static constexpr size_t kWords = 624;
    static constexpr uint32_t kDefaultSeed = 5489u;

    Mt19937Block() { seed(kDefaultSeed); }

    // The state std::mt19937::seed(s) makes; the next number is the first of a fresh refill.
    void seed(uint32_t s);

    uint32_t operator()()
    {
        if (next_ == kWords)
            refill();
        return out_[next_++];
    }

    // The next numbers not yet handed out, at most `want` of them, refilling first when none is
    // left: the caller takes `taken` (<= the count returned) of them and calls consume(taken).
    size_t ready(const uint32_t*& p, size_t want)
    {
        if (next_ == kWords)
            refill();
        p = out_ + next_;
        const size_t left = kWords - next_;
        return want < left ? want : left;
    }
    void consume(size_t taken) { next_ += taken; }

private:
    // Twists the state (the recurrence of std::mt19937) and tempers the new words into out_.
    void refill();

    alignas(64) uint32_t state_[kWords];
    alignas(64) uint32_t out_[kWords];
    size_t next_ = kWords;
};
