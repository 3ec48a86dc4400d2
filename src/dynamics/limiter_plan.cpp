/*
 * Records a signal's peak envelope and filtered energy in short blocks, then finds the gain that
 * brings it to a target loudness through a peak limiter, without going back to the samples. add()
 * scans and filters each channel and feeds two block streams that share one block length; finish()
 * brings in the scanners' delayed tail and closes the last blocks. plan_limiter() then tries gains
 * by replaying the limiter's gain curve on the block peaks and measuring the energies so reduced.
 * Call reset() before recording another signal.
 */
#include "dynamics/limiter_plan.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dynamics/gain_curve.h"
#include "dynamics/true_peak_limiter.h"

namespace {

// Frames per block: about a millisecond, a divisor of the 100 ms step where the rate allows.
size_t record_block(double rate)
{
    // The search goes down from one millisecond to a length that divides the step, so that
    // unmerged blocks end on step boundaries. At 44100 Hz the step is 4410 frames and the start
    // 44; 44 and 43 leave a remainder, 42 fits 105 times. At 11025 Hz the step is 1102.5 frames,
    // so the start value 11 stands.
    const size_t most = std::max<size_t>(1, static_cast<size_t>(rate / 1000.0));
    const double step = rate / 10.0;
    if (step == std::floor(step) && step >= 1.0) {
        const auto s = static_cast<uint64_t>(step);
        for (size_t b = most; b > 1; --b)
            if (s % b == 0)
                return b;
    }
    return most;
}

// The gated loudness of the record's energies, each block's multiplied by `gain2[b]` (none: 1),
// for `frames` frames at `rate` Hz in blocks of `block`; -infinity when nothing passes the gates.
double gated_loudness(const std::vector<float>& energy, const std::vector<double>* gain2, size_t block, double rate,
                      uint64_t frames)
{
    const double step = rate / 10.0;
    const auto steps = static_cast<size_t>(static_cast<double>(frames) / step);
    if (steps < 4)
        return -HUGE_VAL;
    std::vector<double> sums(steps + 1, 0.0);
    for (size_t b = 0; b < energy.size(); ++b) {
        // A block goes whole to the step that holds its first frame. The extra entry sums[steps]
        // takes what follows the last whole step; the windows below end at sums[steps - 1], so
        // that tail is not measured.
        const auto s = std::min(steps, static_cast<size_t>(static_cast<double>(b * block) / step));
        sums[s] += static_cast<double>(energy[b]) * (gain2 ? (*gain2)[b] : 1.0);
    }
    // 400 ms blocks every 100 ms, as mean squares
    std::vector<double> power(steps - 3);
    for (size_t j = 0; j + 3 < steps; ++j)
        power[j] = (sums[j] + sums[j + 1] + sums[j + 2] + sums[j + 3]) / (4.0 * step);
    auto lufs = [](double p) { return -0.691 + 10.0 * std::log10(p); };
    // The inverse of lufs() at -70, so that windows are compared as mean squares without a
    // logarithm for each.
    const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    double sum = 0.0;
    size_t count = 0;
    for (double p : power)
        if (p > absolute) {
            sum += p;
            ++count;
        }
    if (count == 0)
        return -HUGE_VAL;
    // Ten LU below the mean of the windows that passed, a factor of 0.1 in power. The second pass
    // tests both gates because this one can be the lower: a mean of -65 puts it at -75, under the
    // absolute -70.
    const double relative = sum / static_cast<double>(count) * std::pow(10.0, -10.0 / 10.0);
    sum = 0.0;
    count = 0;
    for (double p : power)
        if (p > absolute && p > relative) {
            sum += p;
            ++count;
        }
    return count ? lufs(sum / static_cast<double>(count)) : -HUGE_VAL;
}

struct Simulation {
    double loudness;   // of the limited signal, before the gain
    double touched;    // share of the frames reduced
};

// The limiter block by block on the record gained by `gain`, keeping the blocks' peaks at or
// below `ceiling` (both linear).
Simulation simulate(const LimiterRecord& record, double gain, double ceiling, double release_ms, uint64_t frames,
                    std::vector<double>& gain2)
{
    const size_t block = record.block_frames();
    const double rate = record.rate();
    // The attack in frames becomes the nearest number of blocks, at least 1 because merged blocks
    // can be longer than the attack.
    const size_t attack = std::max<size_t>(
        1, static_cast<size_t>(std::lround(static_cast<double>(limiter_attack(rate)) / static_cast<double>(block))));
    // The release factor for one block: 48 frames at 48000 Hz with a release of 100 ms give
    // exp(-0.01), about 0.99.
    GainCurve curve(attack, std::exp(-1000.0 * static_cast<double>(block) / (release_ms * rate)));
    const std::vector<float>& peaks = record.peaks();
    const size_t n = peaks.size();
    gain2.assign(n, 1.0);
    uint64_t reduced = 0;
    // The curve answers delay() blocks late, so the loop runs that much past the end, pushing 1.0,
    // to get the gains of the last blocks.
    for (size_t b = 0; b < n + curve.delay(); ++b) {
        const double e = b < n ? gain * static_cast<double>(peaks[b]) : 0.0;
        const double a = curve.push(e > ceiling ? ceiling / e : 1.0);
        if (b >= curve.delay()) {
            const size_t k = b - curve.delay();
            // Squared, because it multiplies energies and not amplitudes.
            gain2[k] = a * a;
            // The last block may be partly filled, so it counts with the frames left from its
            // start: with 100 frames in blocks of 48, block 2 adds 4.
            if (a < kReducedGain)
                reduced += std::min<uint64_t>(block, frames - std::min<uint64_t>(frames, k * block));
        }
    }
    const double lufs = gated_loudness(record.energies(), &gain2, block, rate, frames);
    return {lufs, frames ? static_cast<double>(reduced) / static_cast<double>(frames) : 0.0};
}

}  // namespace

// At least two blocks are allowed, so that merging a full record frees room. The work arrays hold
// at least kDelay values because finish() flushes that many into them, however small the caller's
// blocks are.
LimiterRecord::LimiterRecord(int channels, double rate, size_t block_frames, uint64_t expected_frames,
                             size_t max_blocks)
    : rate_(rate), block_(record_block(rate)), max_blocks_(std::max<size_t>(max_blocks, 2)), channels_(std::max(channels, 1)),
      max_block_(std::max(block_frames, TruePeakScanner::kDelay))
{
    // ITU-R BS.1770 pre-filter (a high shelf) and RLB high-pass, at this rate
    {
        const double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(M_PI * f0 / rate);
        const double vh = std::pow(10.0, gain_db / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf_ = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(M_PI * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highpass_ = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    // One single-channel scanner per channel, so that channels can run as separate tasks.
    for (int ch = 0; ch < channels_; ++ch)
        scanner_.push_back(std::make_unique<TruePeakScanner>(1));
    state_.resize(static_cast<size_t>(channels_));
    env_.assign(static_cast<size_t>(channels_), std::vector<double>(max_block_));
    square_.assign(static_cast<size_t>(channels_), std::vector<double>(max_block_));
    // Merged energies add up, while merged peaks keep the larger one.
    energy_.sums = true;
    const uint64_t blocks = expected_frames / block_ + 2;
    peak_.blocks.reserve(static_cast<size_t>(std::min<uint64_t>(blocks, max_blocks_)));
    energy_.blocks.reserve(peak_.blocks.capacity());
    reset();
}

// Also restores the block length, which merging may have doubled. Clearing the vectors keeps their
// reserved room for the next pass.
void LimiterRecord::reset()
{
    for (int ch = 0; ch < channels_; ++ch)
        scanner_[ch]->reset();
    for (auto& s : state_)
        s.fill(0.0);
    block_ = record_block(rate_);
    for (Blocks* b : {&peak_, &energy_}) {
        b->blocks.clear();
        b->open = 0.0;
        b->in_open = 0;
    }
    // The envelope lags the input by kDelay frames. Dropping that many values at the start lines
    // the peak blocks up with the energy blocks.
    skip_ = TruePeakScanner::kDelay;
    frames_ = 0;
    finished_ = false;
}

void LimiterRecord::Blocks::close()
{
    // The append comes first: if it throws, the open block is still intact for count() to merge
    // and retry.
    blocks.push_back(static_cast<float>(open));
    open = 0.0;
    in_open = 0;
}

// Works in place, since each pair is read at or after the place it is written to. An odd last
// block goes back into the open one: five blocks of 48 become two of 96, and the open block gains
// 48 frames.
void LimiterRecord::Blocks::merge_pairs(size_t old_block)
{
    const size_t half = blocks.size() / 2;
    for (size_t i = 0; i < half; ++i)
        blocks[i] = sums ? blocks[2 * i] + blocks[2 * i + 1] : std::max(blocks[2 * i], blocks[2 * i + 1]);
    if (blocks.size() % 2 != 0) {
        const double last = blocks.back();
        open = sums ? open + last : std::max(open, last);
        in_open += old_block;
    }
    blocks.resize(half);
}

// Closes the open block once it is full. Callers add no more than block_ - in_open frames at a
// time, so a block cannot overfill. At the size limit both streams are halved; the open block may
// then be only half of the doubled length and stays open.
void LimiterRecord::count(Blocks& b, size_t frames)
{
    b.in_open += frames;
    if (b.in_open < block_)
        return;
    auto merge = [&] {
        // both streams at once, so that their blocks stay the same frames
        peak_.merge_pairs(block_);
        energy_.merge_pairs(block_);
        block_ *= 2;
    };
    if (b.blocks.size() >= max_blocks_) {
        merge();
        if (b.in_open < block_)
            return;
    }
    try {
        b.close();
    } catch (const std::bad_alloc&) {
        // no room to grow: coarser blocks in the room there is
        merge();
        // The merge has halved the vector but kept its capacity, so this append needs no new
        // memory.
        if (b.in_open >= block_)
            b.close();
    }
}

void LimiterRecord::take_envelope(const double* env, size_t n)
{
    const size_t dropped = static_cast<size_t>(std::min<uint64_t>(skip_, n));
    skip_ -= dropped;
    for (size_t i = dropped; i < n;) {
        // Read again on each turn, because count() may have doubled block_.
        const size_t take = std::min(n - i, block_ - peak_.in_open);
        for (size_t j = 0; j < take; ++j)
            peak_.add(env[i + j]);
        count(peak_, take);
        i += take;
    }
}

// Writes just this channel's scanner, state, envelope and squares, so different channels can run
// at once without a lock. In the state, s[0] and s[1] belong to the shelf, s[2] and s[3] to the
// high-pass.
void LimiterRecord::run_channel(int ch, const double* x, size_t frames)
{
    scanner_[ch]->process(&x, frames, env_[ch].data());
    // the states in locals: the channels' states share a cache line, written on other threads
    std::array<double, 4>& state = state_[static_cast<size_t>(ch)];
    double s[4];
    std::copy(state.begin(), state.end(), s);
    double* sq = square_[ch].data();
    const Biquad& p = shelf_;
    const Biquad& h = highpass_;
    for (size_t j = 0; j < frames; ++j) {
        // transposed direct form II, section by section
        const double y1 = p.b0 * x[j] + s[0];
        s[0] = p.b1 * x[j] - p.a1 * y1 + s[1];
        s[1] = p.b2 * x[j] - p.a2 * y1;
        const double y2 = h.b0 * y1 + s[2];
        s[2] = h.b1 * y1 - h.a1 * y2 + s[3];
        s[3] = h.b2 * y1 - h.a2 * y2;
        sq[j] = y2 * y2;
    }
    std::copy(s, s + 4, state.begin());
}

// Takes the input in pieces that fit the work arrays, and ignores channels beyond those of the
// record. `also` runs once, as an extra task beside the first piece, so it must not depend on the
// channels' results; with no frames it is not called.
void LimiterRecord::add(const ChannelBuffers& buf, size_t frames, int channels, WorkerPool* pool,
                        void (*also)(void*), void* also_context)
{
    channels = std::min(channels, channels_);
    frames_ += frames;
    for (size_t at = 0; at < frames;) {
        const size_t n = std::min(max_block_, frames - at);
        const bool with_also = also && at == 0;
        const int tasks = channels + (with_also ? 1 : 0);
        auto task = [&](int t) {
            if (t < channels)
                run_channel(t, buf.ch(t) + at, n);
            else
                also(also_context);
        };
        if (pool && pool->threads() > 1)
            pool->for_each(tasks, task);
        else
            for (int t = 0; t < tasks; ++t)
                task(t);
        // the channels gathered into channel 0's arrays
        for (int ch = 1; ch < channels; ++ch)
            for (size_t j = 0; j < n; ++j) {
                // The peak is the largest of the channels and the energy their sum. This needs the
                // tasks above to be done, as channel 0's arrays are both input and result.
                env_[0][j] = std::max(env_[0][j], env_[ch][j]);
                square_[0][j] += square_[ch][j];
            }
        take_envelope(env_[0].data(), n);
        for (size_t i = 0; i < n;) {
            const size_t take = std::min(n - i, block_ - energy_.in_open);
            double energy = 0.0;
            for (size_t j = 0; j < take; ++j)
                energy += square_[0][i + j];
            energy_.add(energy);
            count(energy_, take);
            i += take;
        }
        at += n;
    }
}

// A second call does nothing. The flushed values replace those dropped at the start, so the peaks
// cover as many frames as the energies; the last blocks may be shorter than block_.
void LimiterRecord::finish()
{
    if (finished_)
        return;
    finished_ = true;
    for (int ch = 0; ch < channels_; ++ch)
        scanner_[ch]->flush(env_[ch].data());
    for (int ch = 1; ch < channels_; ++ch)
        for (size_t j = 0; j < TruePeakScanner::kDelay; ++j)
            env_[0][j] = std::max(env_[0][j], env_[ch][j]);
    take_envelope(env_[0].data(), TruePeakScanner::kDelay);
    for (Blocks* b : {&peak_, &energy_})
        if (b->in_open != 0)
            b->close();
}

// Merging keeps the maximum, so coarser blocks do not change the result. A silent or empty record
// gives -infinity.
double LimiterRecord::peak_db() const
{
    float peak = 0.0f;
    for (float p : peak_.blocks)
        peak = std::max(peak, p);
    return 20.0 * std::log10(static_cast<double>(peak));
}

namespace {

LimiterPlan planned(const LimiterRecord& record, double lufs, double target, double ceiling_db, double limit_db)
{
    LimiterPlan plan;
    const double peak_db = record.peak_db();
    // Depends on the signal before the gain, so one release time holds for the whole search.
    plan.release_ms = limiter_release_ms(peak_db - lufs);
    plan.gain_db = target - lufs;
    plan.out_lufs = target;
    plan.out_peak_db = peak_db + plan.gain_db;
    if (plan.out_peak_db <= ceiling_db)
        return plan;  // the limiter has nothing to do

    const uint64_t frames = record.frames();
    std::vector<double> gain2;
    const double plain = gated_loudness(record.energies(), nullptr, record.block_frames(), record.rate(), frames);
    const double ceiling = std::pow(10.0, ceiling_db / 20.0);
    // the loudness the output reaches with the gain g (dB), and the share reduced
    auto reached = [&](double g, double& touched) {
        const Simulation s = simulate(record, std::pow(10.0, g / 20.0), ceiling, plan.release_ms, frames, gain2);
        touched = s.touched;
        // Both loudnesses come from the same block energies, so their difference is the limiter's
        // loss alone, which is then taken off the caller's `lufs`. When either is -infinity the
        // loss counts as 0, which avoids a NaN.
        const double loss = std::isfinite(plain) && std::isfinite(s.loudness) ? plain - s.loudness : 0.0;
        return lufs + g - std::max(0.0, loss);
    };
    double lo = target - lufs;
    // With a peak of -3 dB, a ceiling of -1 and a limit of 6, this is 8 dB: the peak would reach
    // 5, which is 6 above the ceiling.
    double hi = ceiling_db + limit_db - peak_db;  // the gain whose largest reduction is the limit
    double touched = 0.0;
    // Either the plain gain already needs the full reduction or more, or even the largest gain
    // allowed does not get past the target.
    if (hi <= lo || reached(hi, touched) <= target) {
        plan.limit_binds = true;
        plan.gain_db = hi;
    } else {
        // the loudness reached grows with the gain: bisection to 0.001 dB
        while (hi - lo > 0.001) {
            // The gain `lo` starts at or below the target, since the loss is not negative, and
            // `hi` above it; each step keeps them on their sides. From 6 and 8 dB it takes 11
            // halvings, each a full simulation.
            const double mid = 0.5 * (lo + hi);
            (reached(mid, touched) < target ? lo : hi) = mid;
        }
        plan.gain_db = hi;
    }
    // Simulated once more at the chosen gain, because `touched` still holds the share of the last
    // gain tried.
    plan.out_lufs = reached(plan.gain_db, touched);
    plan.touched = touched;
    plan.loss_lu = lufs + plan.gain_db - plan.out_lufs;
    plan.reduction_db = std::max(0.0, peak_db + plan.gain_db - ceiling_db);
    plan.out_peak_db = std::min(peak_db + plan.gain_db, ceiling_db);
    return plan;
}

}  // namespace

LimiterPlan plan_limiter(const LimiterRecord& record, double lufs, double target, double ceiling_db, double limit_db)
{
    try {
        return planned(record, lufs, target, ceiling_db, limit_db);
    } catch (const std::bad_alloc&) {
        // no room to simulate: the gain without making up for the limiter's loss
        LimiterPlan plan;
        const double peak_db = record.peak_db();
        plan.release_ms = limiter_release_ms(peak_db - lufs);
        // The same upper limit as in planned(). With `lufs` -20, target -14, peak -3, ceiling -1
        // and limit 2, the gain is the smaller of 6 and 4 dB; the limit binds and the reduction is
        // 2 dB.
        plan.gain_db = std::min(target - lufs, ceiling_db + limit_db - peak_db);
        plan.limit_binds = plan.gain_db < target - lufs;
        plan.reduction_db = std::max(0.0, peak_db + plan.gain_db - ceiling_db);
        plan.out_lufs = lufs + plan.gain_db;
        plan.out_peak_db = std::min(peak_db + plan.gain_db, ceiling_db);
        return plan;
    }
}
