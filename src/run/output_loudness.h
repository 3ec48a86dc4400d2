// The loudness of an output as its file holds it: the samples written into it (the exit
// scaling, the resampler, the dither and the encoder's clipping and rounding behind them), the
// head and tail space among them, as a reader of the file gets them, fed to a loudness meter, one measurement
// for each output file. Its readings are those the information mode takes of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dynamics/loudness.h"
#include "io/sink.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"

class WorkerPool;

class OutputLoudness : public SinkTap {
public:
    // A measurement of output in `fmt`, whose meter's work runs on `pool`. A rate the meter
    // does not take leaves it unable to measure (measurable() false); an allocation that fails
    // throws std::bad_alloc.
    OutputLoudness(const WaveFormat& fmt, WorkerPool& pool);

    // Whether the meter takes the output's rate and channels.
    bool measurable() const { return meter_ != nullptr; }

    // A new file, whose samples the reader scales by `full_scale` (that of the format, or the
    // container's own where it holds the samples at another depth); forgets the last file.
    void start(double full_scale);
    // The output's sample bytes, whole frames.
    void add_bytes(const uint8_t* bytes, size_t count) override;
    // Interleaved integer values (encode_integers), `frames` frames.
    void add_integers(const int32_t* values, size_t frames) override;
    // Float output: the first `frames` frames of `buf` as the format holds them.
    void add_floats(const ChannelBuffers& buf, size_t frames) override;
    // Text lines: the values the lines give for the first `frames` frames of `buf`.
    void add_text(const ChannelBuffers& buf, size_t frames, bool half_step) override;
    // `frames` frames of silence.
    void add_silence(uint64_t frames) override;
    // The end of the file: the readings below count all of it.
    void finish();

    // Integrated loudness in LUFS, -infinity for silence or a file too short to measure.
    double integrated() const { return meter_->integrated(); }
    // The true peak in dBTP (32 times, as the information mode reads it), -infinity for silence.
    double true_peak_db() const { return meter_->true_peak_db(); }
    // The loudness range in LU.
    double range() const { return meter_->range(); }

private:
    // Feeds the first `frames` frames of the decoding area, scaled to full scale 1.
    void feed(size_t frames);
    // Feeds `frames` frames, a piece at a time, of the values `value(channel, frame)`.
    template <typename Value>
    void add_values(size_t frames, Value&& value);

    WaveFormat fmt_;
    int channels_;
    double full_scale_ = 1.0;
    std::unique_ptr<LoudnessMeter> meter_;
    ChannelBuffers area_;  // decoded frames, a piece at a time
};
