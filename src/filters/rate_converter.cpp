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
      in_(static_cast<size_t>(channels), nullptr),
      out_(static_cast<size_t>(channels), nullptr)
{
}

Status RateConverter::create(uint32_t in_rate, uint32_t out_rate, int channels, size_t block_frames,
                             std::unique_ptr<RateConverter>& converter)
{
    converter.reset(new RateConverter(in_rate, out_rate, channels, block_frames));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    // no roll-off: the passband is flat to its end instead of falling by up to 0.01 dB
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_LINEAR_PHASE | SOXR_ROLLOFF_NONE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    converter->handle_.reset(
        soxr_create(in_rate, out_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
    if (!converter->handle_ || error) {
        converter.reset();
        return Status::failure(std::string("\n-rate: The converter could not be made (") + soxr_strerror(error) +
                               ").\n");
    }
    return Status{};
}

const char* RateConverter::library()
{
    return soxr_version();
}

void RateConverter::reset()
{
    soxr_clear(handle_.get());
    taken_ = given_ = 0;
}

uint64_t RateConverter::outputs_for(uint64_t inputs, bool round_up) const
{
    const unsigned __int128 scaled = static_cast<unsigned __int128>(inputs) * out_rate_ + (round_up ? in_rate_ - 1 : 0);
    return static_cast<uint64_t>(scaled / in_rate_);
}

size_t RateConverter::process(const ChannelBuffers& in, ChannelBuffers& out, int channels, size_t frames, bool& ok)
{
    if (frames > block_frames_) {
        ok = false;  // larger than the block the converter was made for
        return 0;
    }
    for (int ch = 0; ch < channels; ++ch) {
        in_[ch] = in.ch(ch);
        out_[ch] = out.ch(ch);
    }
    size_t used = 0, made = 0;
    const soxr_error_t error = soxr_process(handle_.get(), in_.data(), frames, &used, out_.data(), out.capacity, &made);
    ok = !error && used == frames;
    taken_ += frames;
    given_ += made;
    return made;
}

size_t RateConverter::drain(ChannelBuffers& buf, int channels)
{
    const uint64_t total = outputs_for(taken_, false);
    if (given_ >= total)
        return 0;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(total - given_, buf.capacity));
    for (int ch = 0; ch < channels; ++ch)
        out_[ch] = buf.ch(ch);
    size_t made = 0;
    // a null input tells libsoxr that the input has ended: it gives the filter's last outputs
    if (soxr_process(handle_.get(), nullptr, 0, nullptr, out_.data(), want, &made) != nullptr)
        made = 0;
    // whatever libsoxr does not give is silence
    for (int ch = 0; ch < channels; ++ch)
        std::fill(buf.ch(ch) + made, buf.ch(ch) + want, 0.0);
    given_ += want;
    return want;
}

uint64_t RateConverter::owed() const
{
    const uint64_t due = outputs_for(taken_, true);
    return due > given_ ? due - given_ : 0;
}
