// MT19937 numbers handed out a block at a time. The generator is the standard library's
// Mersenne Twister with the parameters of std::mt19937 over 32-bit words: the same numbers in
// the same order as std::mt19937 for the same seed, but its state twists as 32-bit words
// (std::mt19937 holds uint_fast32_t, 64 bits here), several times faster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

class Mt19937Block {
public:
    static constexpr size_t kWords = 624;
    static constexpr uint32_t kDefaultSeed = 5489u;

    Mt19937Block() { seed(kDefaultSeed); }

    // The state std::mt19937::seed(s) makes; numbers drawn before are dropped.
    void seed(uint32_t s)
    {
        engine_.seed(s);
        next_ = kWords;
    }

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
    using Engine = std::mersenne_twister_engine<uint32_t, 32, 624, 397, 31, 0x9908b0dfu, 11, 0xffffffffu, 7,
                                                0x9d2c5680u, 15, 0xefc60000u, 18, 1812433253u>;

    void refill()
    {
        for (uint32_t& w : out_)
            w = static_cast<uint32_t>(engine_());
        next_ = 0;
    }

    Engine engine_;
    alignas(64) uint32_t out_[kWords];
    size_t next_ = kWords;
};
