#include "dynamics/nosound.h"

#include <cmath>
#include <cstring>

#include "config/time_count.h"

namespace {

constexpr size_t kScanChunk = 8;

// True when x is at or above `level` (a NaN counts as loud).
inline bool loud(double x, double level)
{
    return !(std::fabs(x) < level);
}

// First index in [from, to) at which some channel's magnitude is at or above `level` (kLoud),
// or at which every channel's magnitude is below it (!kLoud); `to` when there is none. Whole
// chunks are tested at once; only a chunk holding a hit is searched sample by sample, so the
// result is that of the plain scan. `loud_at(i)` tells whether some channel is loud at i.
template <bool kLoud, class LoudAt>
size_t first_where(LoudAt loud_at, size_t from, size_t to)
{
    auto hit = [&](size_t i) {
        const int l = static_cast<int>(loud_at(i));
        return kLoud ? l : l ^ 1;
    };
    size_t i = from;
    for (; i + kScanChunk <= to; i += kScanChunk) {
        int any = 0;
        for (size_t k = 0; k < kScanChunk; ++k)
            any |= hit(i + k);
        if (any)
            break;
    }
    for (; i < to; ++i)
        if (hit(i))
            return i;
    return to;
}

// first_where over the first `channels` channels of `buf`: one and two channels tested side by
// side, more one after the other, the `follower` (of more than two; -1: none) left out.
template <bool kLoud>
size_t first_where(const ChannelBuffers& buf, int channels, int follower, size_t from, size_t to, double level)
{
    if (channels <= 2) {
        const double* a = buf.ch(0);
        const double* b = channels == 2 ? buf.ch(1) : a;
        return first_where<kLoud>(
            [&](size_t i) { return static_cast<int>(loud(a[i], level)) | static_cast<int>(loud(b[i], level)); }, from,
            to);
    }
    const double* const* x = buf.pointers();
    return first_where<kLoud>(
        [&](size_t i) {
            int l = 0;
            for (int c = 0; c < channels; ++c)
                l |= static_cast<int>(c != follower && loud(x[c][i], level));
            return l;
        },
        from, to);
}

size_t first_loud(const ChannelBuffers& buf, int channels, int follower, size_t from, size_t to, double level)
{
    return first_where<true>(buf, channels, follower, from, to, level);
}

size_t first_quiet(const ChannelBuffers& buf, int channels, int follower, size_t from, size_t to, double level)
{
    return first_where<false>(buf, channels, follower, from, to, level);
}

// Moves the samples from `s` on to the front of every channel.
void drop_front(ChannelBuffers& buf, int channels, size_t s, size_t n)
{
    for (int ch = 0; ch < channels; ++ch)
        std::memmove(buf.ch(ch), buf.ch(ch) + s, (n - s) * sizeof(double));
}

}  // namespace

NosoundParams nosound_params(int mode, int msec, int suspend_msec, int mode12_msec, int stop_msec,
                             double sound_db, double quiet_db, uint32_t rate)
{
    auto samples = [rate](int ms) { return time_to_count(rate, ms * 0.001); };
    NosoundParams p;
    p.mode = mode;
    p.suspend = samples(suspend_msec);
    p.split_run = samples(msec);
    if (p.split_run == 0)  // a split after no silence at all would never end
        p.split_run = 1;
    p.mode12_run = samples(mode12_msec);
    p.stop_run = samples(stop_msec);
    p.sound_level = std::pow(10.0, 0.05 * sound_db);
    p.quiet_level = std::pow(10.0, 0.05 * quiet_db);
    return p;
}

SilenceDetector::SilenceDetector(const NosoundParams& p) : params_(p)
{
    if (params_.split_run == 0)
        params_.split_run = 1;
    reset();
}

void SilenceDetector::reset()
{
    state_ = params_.mode;
    run_ = 0;
    left_ = params_.mode == kNosoundSearch ? params_.suspend : 0;
}

// The split search over [start, count): before each index, a run of at least split_run quiet
// samples splits there; after the last index, at count. The run counts samples below the
// no-sound level. Returns true with the split index in `at`.
bool SilenceDetector::search_split(const ChannelBuffers& buf, int channels, size_t start, size_t count, size_t& at)
{
    const uint64_t need_run = params_.split_run;
    size_t i = start;
    for (;;) {
        if (run_ >= need_run) {
            at = i;
            return true;
        }
        if (i >= count)
            return false;
        if (run_ == 0) {  // the run stays 0 over sound
            i = first_quiet(buf, channels, follower_, i, count, params_.quiet_level);
            if (i == count)
                return false;
        }
        const size_t j = first_loud(buf, channels, follower_, i, count, params_.quiet_level);
        const uint64_t need = need_run - run_;
        if (j - i >= need) {
            at = i + static_cast<size_t>(need);
            return true;
        }
        run_ += j - i;
        if (j == count)
            return false;
        run_ = 0;  // the sample at j is not quiet
        i = j + 1;
    }
}

size_t SilenceDetector::detect(ChannelBuffers& buf, int channels, size_t& count, bool& split, bool& stop_recorder)
{
    split = false;
    const size_t n = count;
    if (n == 0 || state_ == kNosoundIdle)
        return 0;
    const int began = state_;
    size_t dropped = 0;
    size_t base = 0;  // where the suspend time counts from: the sound that ended a wait

    // A: the sound scan, in the waiting, cutting and watching states. A sound ends the run and
    // the scan: quiet samples behind it in the same block are not counted.
    if (began >= kNosoundWait) {
        const size_t s = first_loud(buf, channels, follower_, 0, n, params_.sound_level);
        const bool sound = s < n;
        run_ = sound ? 0 : run_ + n;
        if (run_ > params_.stop_run)
            stop_recorder = true;
        if (began == kNosoundWait) {
            if (sound) {
                state_ = kNosoundSearch;
                left_ = params_.suspend;
                base = s;
            }
            if (run_ >= params_.mode12_run) {
                // keep mode12_run samples of the silence, drop the rest of the block
                const uint64_t excess = run_ - params_.mode12_run;
                count = excess < n ? n - static_cast<size_t>(excess) : 0;
                state_ = kNosoundCut;
            }
        } else if (began == kNosoundCut || began == kNosoundHeadcut) {
            if (!sound) {
                count = 0;
                dropped = n;
            } else {
                drop_front(buf, channels, s, n);
                count = n - s;
                dropped = s;
                if (began == kNosoundCut) {
                    state_ = kNosoundSearch;
                    run_ = 0;
                    left_ = params_.suspend;
                } else {
                    state_ = kNosoundIdle;
                }
            }
        }
    }
    if (state_ != kNosoundSearch)
        base = 0;

    // B: the suspend time, counted from the block's start or from the returning sound.
    size_t start = base;
    if (left_ != 0) {
        const size_t avail = count > base ? count - base : 0;
        if (left_ > avail) {
            left_ -= avail;
            return dropped;
        }
        start = base + static_cast<size_t>(left_);
        left_ = 0;
    }

    // C: the split search.
    size_t at = 0;
    if (state_ == kNosoundSearch && search_split(buf, channels, start, count, at)) {
        count = at;
        split = true;
        state_ = params_.mode;
        run_ = 0;
        left_ = params_.mode == kNosoundSearch ? params_.suspend : 0;
    }
    return dropped;
}
