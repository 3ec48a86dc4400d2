// MT19937 (32-bit output, standard tempering) that twists its 624 state words and tempers them
// all in one go, then hands the tempered words out from the block. It gives exactly the numbers
// std::mt19937 gives for the same seed, in the same order; the state is held in 32-bit words
// (std::mt19937's are uint_fast32_t, 64 bits here), so the refill loops run as vector code.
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
