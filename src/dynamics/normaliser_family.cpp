/*
 * Puts the normalisers into the stage chain: their options, the check of option combinations, and
 * a stage that works differently in each pass. In the measuring pass the stage only feeds its
 * meters; end_pass then turns them into gain_, and the writing pass multiplies by it. After the
 * gain may come one of two limiters, either the one that follows the gains or the true-peak
 * limiter, which is planned from a record made while measuring. The true-peak limiter delays
 * sound, so process can give out fewer frames than it took and drain fetches the rest.
 */
#include "dynamics/normaliser_family.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "dynamics/compressor_family.h"
#include "dynamics/normaliser.h"
#include "io/channel_layout.h"

namespace {

using S = FilterSettings;

// The three normalisers share the mode and the target: the last one given wins.
const OptionRow kRows[] = {
    {.word = "-normal", .sets = {set<&S::normal_mode, kNormalPeak>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : peak normalizer "},
    {.word = "-normal_avg", .sets = {set<&S::normal_mode, kNormalAverage>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : average normalizer"},
    {.word = "-normal_rms", .sets = {set<&S::normal_mode, kNormalRms>}, .args = {real<&S::normal_db>(-192.0, 0.0)},
     .usage = "db : RMS normalizer"},
    {.word = "-normal_lufs", .sets = {set<&S::normal_mode, kNormalLoudness>}, .args = {real<&S::normal_db>(-70.0, 0.0)},
     .usage = "lufs : loudness normalizer (integrated loudness)"},
    {.word = "-normal_tp", .args = {real<&S::normal_tp>(-20.0, 0.0).defaults_to(-1.0)},
     .usage = "db : true-peak ceiling of the loudness normalizer (default -1)"},
    {.word = "-normal_limit", .args = {real<&S::normal_limit>(0.0, 20.0).defaults_to(6.0)},
     .usage = "db : largest reduction of the true-peak limiter (default 6)"},
    {.word = "-normal_linear", .sets = {set<&S::normal_linear, 1>},
     .usage = ": loudness normalizer without the true-peak limiter"},
    {.word = "-normal_nolink", .sets = {set<&S::normal_link, 0>}, .usage = ": no stereo link"},
};

// Loudness is one measure of all channels together: there is no gain of each channel to give.
Status check_normaliser(const Config& c)
{
    if (c.settings.normal_mode == kNormalLoudness && !c.settings.normal_link)
        return Status::failure("\n'-normal_nolink' cannot be used with '-normal_lufs': loudness is measured over the "
                               "channels together.\n");
    return {};
}

Status make_normaliser(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    // Success with stage left untouched means that no normaliser is wanted.
    if (c.settings.normal_mode == kNormalOff)
        return {};
    std::unique_ptr<LoudnessMeter> loudness;
    if (c.settings.normal_mode == kNormalLoudness) {
        if (Status s = LoudnessMeter::make(setup.in.channels, setup.in.rate, loudness, true); !s)
            return s;
        loudness->set_channel_weights(loudness_weights(setup.in.channels, setup.in.layout));
    }
    try {
        // The expected input length in frames, 0 when the block align is unknown. It only goes to
        // the limiter's record.
        const uint64_t frames = c.input.block_align ? c.total_input_size / c.input.block_align : 0;
        // a block of the drain, like one of the input, leaves room for its output when the rate
        // goes up
        size_t drain_frames = setup.block_frames;
        // Going from 44100 to 96000 Hz, a block of 4096 frames is cut to 1881, which grows back to
        // about 4096. The product is taken in 64 bits so that it does not overflow a narrower
        // size_t.
        if (c.output.sample_rate > c.input.sample_rate)
            drain_frames = static_cast<size_t>(uint64_t{drain_frames} * c.input.sample_rate / c.output.sample_rate);
        // The cut above can round down to 0, and a drain of 0 frames at a time would get nowhere,
        // hence at least 1.
        auto normaliser = std::make_unique<NormaliserStage>(c.settings, setup.in.channels, setup.in.rate,
                                                            std::move(loudness), setup.block_frames, frames,
                                                            std::max<size_t>(drain_frames, 1));
        // Done after construction, since the layout is also passed on to the limiter that the
        // constructor makes.
        normaliser->set_layout(setup.in.layout);
        stage = std::move(normaliser);
    } catch (const std::bad_alloc&) {
        // the true-peak limiter and the compressor never run together
        return Status::failure(normal_true_peak_limits(c.settings) ? "\nNot enough memory for the true-peak limiter.\n"
                                                                    : kCompressorMemoryMessage);
    }
    return {};
}

// The loudness normaliser's gain with its true-peak limiter after the measuring pass: the meter's
// lines, the limiter's plan and the stage's limiter set for the writing pass.
void loudness_limited_compute(const FilterSettings& s, std::vector<double>& gain, NormaliserStage& stage)
{
    // The caller must have a record: the constructor makes it together with the true-peak limiter,
    // and make_normaliser supplies the meter in loudness mode. Meter and record are both finished
    // before plan_limiter uses their results.
    LoudnessMeter& meter = *stage.loudness();
    meter.finish();
    std::fprintf(stderr, "\r");
    print_loudness_line(meter);
    LimiterRecord& record = *stage.record();
    record.finish();
    TruePeakLimiter& limiter = *stage.true_peak_limiter();
    const double lufs = meter.integrated();
    if (!std::isfinite(lufs)) {
        std::fill(gain.begin(), gain.end(), 1.0);
        // An infinite ceiling goes with gain 1, so the limiter is set on this path too and keeps
        // nothing from an earlier setting.
        limiter.set(HUGE_VAL, 100.0, true);  // nothing is limited either
        std::fprintf(stderr, "loudness: silent or too short to measure, gain stays 1\n");
        return;
    }
    // The margin is taken off here, so the plan and the limiter work to the same lowered ceiling:
    // -1 dBTP becomes -1.1 dB, a linear 0.881. The messages below show the ceiling as the user
    // gave it.
    const double ceiling = s.normal_tp - kTruePeakMargin;
    const LimiterPlan plan = plan_limiter(record, lufs, s.normal_db, ceiling, s.normal_limit);
    std::fill(gain.begin(), gain.end(), std::pow(10.0, plan.gain_db / 20.0));
    // The last argument is true when the plan needs no reduction at all, as in the silent case
    // above.
    limiter.set(std::pow(10.0, ceiling / 20.0), plan.release_ms, plan.reduction_db == 0.0);
    std::fprintf(stderr, "gain(loudness): L = R = %6.3lf (%+.2lf dB)\n", gain[0], plan.gain_db);
    std::fprintf(stderr, "true-peak limiter: look-ahead %.2lf ms, release %.0lf ms, reduction at most %.2lf dB\n",
                 1000.0 * static_cast<double>(limiter.look_ahead()) / record.rate(), plan.release_ms, s.normal_limit);
    if (plan.limit_binds)
        std::fprintf(stderr, "gain lowered by the true-peak ceiling of %.2lf dBTP: the output reaches %.2lf LUFS\n",
                     s.normal_tp, plan.out_lufs);
    std::fprintf(stderr, "true-peak limiter: largest reduction %.2lf dB, %.1lf %% of the programme\n",
                 plan.reduction_db, 100.0 * plan.touched);
    std::fprintf(stderr, "output: I = %.2lf LUFS, true peak = %.2lf dBTP\n", plan.out_lufs, plan.out_peak_db);
}

}  // namespace

const StageFamily kNormaliserFamily = {
    .name = "normalisers",
    .options = kRows,
    .report = check_normaliser,
    .make = make_normaliser,
};

// gain_ has at least two entries even for mono, because normal_compute prints and reads the first
// two. They start at 1, which leaves the signal unchanged until end_pass stores others.
NormaliserStage::NormaliserStage(const FilterSettings& settings, int channels, double rate,
                                 std::unique_ptr<LoudnessMeter> loudness, size_t block_frames,
                                 uint64_t expected_frames, size_t drain_frames)
    : settings_(settings), sums_(channels), gain_(static_cast<size_t>(std::max(channels, 2)), 1.0),
      loudness_(std::move(loudness)), limiter_params_(limiter_params(settings)),
      rate_(rate),
      drain_frames_(drain_frames)
{
    if (normal_limits(settings))
        limiter_.emplace(channels, limiter_params_.rms);
    // record_ and true_peak_ are made together, so testing either one tells whether true-peak
    // limiting is on.
    if (normal_true_peak_limits(settings)) {
        record_ = std::make_unique<LimiterRecord>(channels, rate, block_frames, expected_frames);
        // the plan sets the ceiling and the release after the measuring pass
        true_peak_ = std::make_unique<TruePeakLimiter>(channels, rate, block_frames, 1.0, 100.0);
    }
}

void NormaliserStage::set_layout(uint32_t mask)
{
    // The count comes from gain_, so mono is asked about as two channels.
    follower_ = link_follower(static_cast<int>(gain_.size()), mask);
    if (limiter_)
        limiter_->set_follower(follower_);
}

bool normal_true_peak_limits(const FilterSettings& settings)
{
    // This excludes normal_limits: in loudness mode that needs normal_comp_given set and this
    // needs it clear, and the other modes never get here. So a stage has at most one of the two
    // limiters.
    return settings.normal_mode == kNormalLoudness && !settings.normal_linear && !settings.normal_comp_given;
}

// gain_ and follower_ are left alone, so gains stored by end_pass survive a reset before the
// writing pass. The measurements do not, so they must be used before it.
void NormaliserStage::reset()
{
    sums_.reset();
    if (loudness_)
        loudness_->reset();
    if (limiter_)
        limiter_->reset();
    if (record_)
        record_->reset();
    if (true_peak_)
        true_peak_->reset();
}

size_t NormaliserStage::drain(ChannelBuffers& buf, int channels)
{
    // Without a true-peak limiter nothing is held back, and 0 says so. Otherwise a call gives no
    // more than the buffer holds or drain_frames_ allows.
    return true_peak_ ? true_peak_->drain(buf, std::min(buf.capacity, drain_frames_), channels) : 0;
}

void NormaliserStage::process(Block& b)
{
    // what the block is to this stage: measured by the normaliser's mode, or given the gains
    const int pass_type = b.ctx.pass == Pass::measuring ? settings_.normal_mode
                          : b.ctx.pass == Pass::writing ? kNormalApply
                                                        : kNormalOff;
    const int channels = b.channels;
    // Average and RMS modes need the peaks as well, for the peak lines that normal_compute prints.
    if (pass_type == kNormalPeak || pass_type == kNormalAverage || pass_type == kNormalRms)
        for (int ch = 0; ch < channels; ++ch)
            sums_.add_peak(b.buf.ch(ch), b.frames, ch);
    if (pass_type == kNormalAverage) {
        for (int ch = 0; ch < channels; ++ch)
            sums_.add_abs(b.buf.ch(ch), b.frames, ch);
    } else if (pass_type == kNormalRms) {
        for (int ch = 0; ch < channels; ++ch)
            sums_.add_sq(b.buf.ch(ch), b.frames, ch);
    } else if (pass_type == kNormalLoudness) {
        if (record_) {
            // the meter on one thread while the record's channels take the others
            struct Feed {
                LoudnessMeter* meter;
                const Block* b;
            } feed{loudness_.get(), &b};
            // The captureless lambda gets the meter and the block through the void pointer. feed
            // lives on this stack frame, so add has to be done with the callback before it
            // returns.
            record_->add(b.buf, b.frames, channels, b.pool, [](void* p) {
                const Feed& f = *static_cast<Feed*>(p);
                f.meter->add(f.b->buf, f.b->frames, f.b->channels);
            }, &feed);
        } else {
            loudness_->add(b.buf, b.frames, channels);
        }
    } else if (pass_type == kNormalApply) {
        // The gain comes first, so that either limiter sees the levels the output would really
        // have.
        for (int ch = 0; ch < channels; ++ch) {
            double* x = b.buf.ch(ch);
            const double gain = gain_[ch];
            for (size_t i = 0; i < b.frames; ++i)
                x[i] *= gain;
        }
        if (limiter_)
            limiter_->process(rate_, b.buf, b.frames, channels, limiter_params_);
        if (true_peak_) {
            const size_t out = true_peak_->process(b.buf, b.frames, channels, b.pool);
            // If 4096 frames go in and 3856 come out, held_back grows by 240 and the block shrinks
            // to 3856, so later stages handle only frames that are ready.
            b.held_back += b.frames - out;
            b.frames = out;
        }
    }
}

void normaliser_switch_off(FilterSettings& settings, const char* reason)
{
    // The first reason wins: a later call finds the mode already off. The pointer is stored, not
    // the text, so the string must outlive the settings.
    if (settings.normal_mode != kNormalOff && !settings.normal_off_reason)
        settings.normal_off_reason = reason;
    settings.normal_mode = kNormalOff;
}

void normaliser_report(const FilterSettings& settings)
{
    if (settings.normal_mode == kNormalOff) {
        // A normaliser that was never asked for has no reason and prints nothing.
        if (settings.normal_off_reason)
            std::fprintf(stderr, "\nnormalizer: off (%s)\n", settings.normal_off_reason);
        return;
    }
    std::fprintf(stderr, "\n");
    if (settings.normal_mode == kNormalLoudness)
        std::fprintf(stderr, "normalizer (loudness): level = %5.3lf LUFS, true peak <= %5.3lf dBTP\n",
                     settings.normal_db, settings.normal_tp);
    else
        normal_print_mode(settings.normal_mode, settings.normal_db);
}

void NormaliserStage::end_pass(Pass /*pass*/, uint64_t frames)
{
    const FilterSettings& s = settings_;
    const int mode = s.normal_mode;
    // With a record the gain comes from the limiter's plan; without one, loudness_compute lowers
    // the whole gain to meet the ceiling. For the other modes sums_ serves as both meters, as
    // process put peaks and sums into it.
    if (mode == kNormalLoudness && record_)
        loudness_limited_compute(s, gain_, *this);
    else if (mode == kNormalLoudness)
        loudness_compute(gain_, s.normal_db, s.normal_tp, *loudness_);
    else
        normal_compute(gain_, s.normal_link != 0, mode, s.normal_db, frames, sums_, sums_, follower_);
    if (normal_limits(s))
        report_limiter(s);
}
