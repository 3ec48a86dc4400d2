#include "dynamics/nosound.h"

#include <cmath>
#include <cstring>

#include "config/time_count.h"
#include "run/recorder_stop.h"

namespace {

NosoundParams g_params;
int g_state = kNosoundIdle;
uint64_t g_run = 0;   // quiet samples in a row, carried from block to block
uint64_t g_left = 0;  // suspend time still to pass

constexpr size_t kScanChunk = 8;

// True when x is at or above `level` (a NaN counts as loud).
inline bool loud(double x, double level)
{
    return !(std::fabs(x) < level);
}

// First index in [from, to) at which some channel's magnitude is at or above `level` (kLoud),
// or at which every channel's magnitude is below it (!kLoud); `to` when there is none. Only
// one and two channels are examined: with another count every sample counts as loud. Whole
// chunks are tested at once; only a chunk holding a hit is searched sample by sample, so the
// result is that of the plain scan.
template <bool kLoud>
size_t first_where(const ChannelBuffers& buf, int channels, size_t from, size_t to, double level)
{
    if (channels != 1 && channels != 2)
        return kLoud ? from : to;
    const double* a = buf.ch(0);
    const double* b = channels == 2 ? buf.ch(1) : a;
    auto hit = [&](size_t i) {
        const int l = static_cast<int>(loud(a[i], level)) | static_cast<int>(loud(b[i], level));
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

size_t first_loud(const ChannelBuffers& buf, int channels, size_t from, size_t to, double level)
{
    return first_where<true>(buf, channels, from, to, level);
}

size_t first_quiet(const ChannelBuffers& buf, int channels, size_t from, size_t to, double level)
{
    return first_where<false>(buf, channels, from, to, level);
}

// The split search over [start, count): before each index, a run of at least split_run quiet
// samples splits there; after the last index, at count. The run counts samples below the
// no-sound level. Returns true with the split index in `at`.
bool search_split(const ChannelBuffers& buf, int channels, size_t start, size_t count, size_t& at)
{
    const uint64_t need_run = g_params.split_run;
    size_t i = start;
    for (;;) {
        if (g_run >= need_run) {
            at = i;
            return true;
        }
        if (i >= count)
            return false;
        if (g_run == 0) {  // the run stays 0 over sound
            i = first_quiet(buf, channels, i, count, g_params.quiet_level);
            if (i == count)
                return false;
        }
        const size_t j = first_loud(buf, channels, i, count, g_params.quiet_level);
        const uint64_t need = need_run - g_run;
        if (j - i >= need) {
            at = i + static_cast<size_t>(need);
            return true;
        }
        g_run += j - i;
        if (j == count)
            return false;
        g_run = 0;  // the sample at j is not quiet
        i = j + 1;
    }
}

// Moves the samples from `s` on to the front of every channel.
void drop_front(ChannelBuffers& buf, int channels, size_t s, size_t n)
{
    const int examined = channels < kMaxChannels ? channels : kMaxChannels;
    for (int ch = 0; ch < examined; ++ch)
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

void nosound_init(const NosoundParams& p)
{
    g_params = p;
    if (g_params.split_run == 0)
        g_params.split_run = 1;
    nosound_reset();
}

void nosound_reset()
{
    g_state = g_params.mode;
    g_run = 0;
    g_left = g_params.mode == kNosoundSearch ? g_params.suspend : 0;
}

void nosound_free()
{
    recmate_wait();
    g_params = NosoundParams{};
    nosound_reset();
}

size_t nosound_detect(ChannelBuffers& buf, int channels, size_t& count, bool& split, uint32_t recmate)
{
    split = false;
    const size_t n = count;
    if (n == 0 || g_state == kNosoundIdle)
        return 0;
    const int began = g_state;
    size_t dropped = 0;
    size_t base = 0;  // where the suspend time counts from: the sound that ended a wait

    // A: the sound scan, in the waiting, cutting and watching states. A sound ends the run and
    // the scan: quiet samples behind it in the same block are not counted.
    if (began >= kNosoundWait) {
        const size_t s = first_loud(buf, channels, 0, n, g_params.sound_level);
        const bool sound = s < n;
        g_run = sound ? 0 : g_run + n;
        if (g_run > g_params.stop_run)
            recmate_stop(recmate);
        if (began == kNosoundWait) {
            if (sound) {
                g_state = kNosoundSearch;
                g_left = g_params.suspend;
                base = s;
            }
            if (g_run >= g_params.mode12_run) {
                // keep mode12_run samples of the silence, drop the rest of the block
                const uint64_t excess = g_run - g_params.mode12_run;
                count = excess < n ? n - static_cast<size_t>(excess) : 0;
                g_state = kNosoundCut;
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
                    g_state = kNosoundSearch;
                    g_run = 0;
                    g_left = g_params.suspend;
                } else {
                    g_state = kNosoundIdle;
                }
            }
        }
    }
    if (g_state != kNosoundSearch)
        base = 0;

    // B: the suspend time, counted from the block's start or from the returning sound.
    size_t start = base;
    if (g_left != 0) {
        const size_t avail = count > base ? count - base : 0;
        if (g_left > avail) {
            g_left -= avail;
            return dropped;
        }
        start = base + static_cast<size_t>(g_left);
        g_left = 0;
    }

    // C: the split search.
    size_t at = 0;
    if (g_state == kNosoundSearch && search_split(buf, channels, start, count, at)) {
        count = at;
        split = true;
        g_state = g_params.mode;
        g_run = 0;
        g_left = g_params.mode == kNosoundSearch ? g_params.suspend : 0;
    }
    return dropped;
}

NosoundState nosound_state()
{
    return {g_state, g_run, g_left};
}
