#include "filters/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <string>

void RateConverter::Deleter::operator()(soxr* s) const
{
    soxr_delete(s);
}

RateConverter::RateConverter(uint32_t in_rate, uint32_t out_rate, int channels, size_t block_frames)
    : in_rate_(in_rate),
      out_rate_(out_rate),
      block_frames_(block_frames),
      made_(static_cast<size_t>(channels), 0),
      failed_(static_cast<size_t>(channels), 0)
{
}

namespace {

// About the multiply-adds per input sample of the very high quality filter: far above what a
// thread costs to wake.
constexpr double kWorkPerSample = 256.0;

}  // namespace

Status RateConverter::create(uint32_t in_rate, uint32_t out_rate, int channels, size_t block_frames,
                             std::unique_ptr<RateConverter>& converter)
{
    converter.reset(new RateConverter(in_rate, out_rate, channels, block_frames));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    // no roll-off: the passband is flat to its end instead of falling by up to 0.01 dB
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE | SOXR_ROLLOFF_NONE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (int ch = 0; ch < channels; ++ch) {
        soxr_error_t error = nullptr;
        std::unique_ptr<soxr, Deleter> handle(soxr_create(in_rate, out_rate, 1, &error, &io, &quality, &runtime));
        if (!handle || error) {
            converter.reset();
            return Status::failure(std::string("\n-rate: The converter could not be made (") + soxr_strerror(error) +
                                   ").\n");
        }
        converter->handles_.push_back(std::move(handle));
    }
    return Status{};
}

const char* RateConverter::library()
{
    return soxr_version();
}

void RateConverter::reset()
{
    for (std::unique_ptr<soxr, Deleter>& h : handles_)
        soxr_clear(h.get());
    taken_ = given_ = 0;
}

uint64_t RateConverter::outputs_for(uint64_t inputs, bool round_up) const
{
    const unsigned __int128 scaled = static_cast<unsigned __int128>(inputs) * out_rate_ + (round_up ? in_rate_ - 1 : 0);
    return static_cast<uint64_t>(scaled / in_rate_);
}

size_t RateConverter::process(const ChannelBuffers& in, ChannelBuffers& out, int channels, size_t frames, bool& ok,
                              WorkerPool* pool)
{
    if (frames > block_frames_ || channels > static_cast<int>(handles_.size())) {
        ok = false;  // larger than the block the converter was made for
        return 0;
    }
    for_each_channel(pool, channels, kWorkPerSample * static_cast<double>(frames), [&](int ch) {
        const void* x = in.ch(ch);
        void* y = out.ch(ch);
        size_t used = 0;
        made_[ch] = 0;
        const soxr_error_t error =
            soxr_process(handles_[ch].get(), &x, frames, &used, &y, out.capacity, &made_[ch]);
        failed_[ch] = error || used != frames;
    });
    ok = true;
    for (int ch = 0; ch < channels; ++ch)
        ok = ok && !failed_[ch] && made_[ch] == made_[0];
    taken_ += frames;
    given_ += made_[0];
    return made_[0];
}

size_t RateConverter::drain(ChannelBuffers& buf, int channels)
{
    const uint64_t total = outputs_for(taken_, false);
    if (given_ >= total)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(total - given_, buf.capacity));
    for (int ch = 0; ch < channels && ch < static_cast<int>(handles_.size()); ++ch) {
        void* y = buf.ch(ch);
        size_t made = 0;
        // a null input tells libsoxr that the input has ended: it gives the filter's last outputs
        if (soxr_process(handles_[ch].get(), nullptr, 0, nullptr, &y, want, &made) != nullptr)
            made = 0;
        // whatever libsoxr does not give is silence
        std::fill(buf.ch(ch) + made, buf.ch(ch) + want, 0.0);
    }
    given_ += want;
    return want;
}

uint64_t RateConverter::owed() const
{
    const uint64_t due = outputs_for(taken_, true);
    return due > given_ ? due - given_ : 0;
}
