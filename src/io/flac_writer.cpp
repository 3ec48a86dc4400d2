#include "io/flac_writer.h"

#include <unistd.h>

#include <FLAC/metadata.h>

#include <array>
#include <cerrno>

#include "io/flac_tags.h"

namespace {

// libFLAC's default compression (the one libsndfile's FLAC files have)
constexpr unsigned kCompressionLevel = 5;
constexpr unsigned kSubsetMaxRate = 655350;
constexpr off_t kStreaminfoAt = 8;  // behind "fLaC" and the block's own header
constexpr size_t kStreaminfoBytes = 34;

// Packs fields of up to 64 bits, most significant bit first.
class BitPacker {
public:
    explicit BitPacker(uint8_t* out) : out_(out) {}
    void put(uint64_t value, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;) {
            if (value >> i & 1)
                out_[at_ / 8] |= static_cast<uint8_t>(0x80 >> (at_ % 8));
            ++at_;
        }
    }

private:
    uint8_t* out_;
    size_t at_ = 0;
};

}  // namespace

FlacWriter::~FlacWriter()
{
    if (encoder_)
        FLAC__stream_encoder_delete(encoder_);
    if (padding_)
        FLAC__metadata_object_delete(padding_);
    if (comments_)
        FLAC__metadata_object_delete(comments_);
}

int FlacWriter::open(int fd, unsigned channels, unsigned rate, unsigned bits, unsigned tag_room,
                     const std::vector<SoundTag>& comments)
{
    fd_ = fd;
    channels_ = channels;
    rate_ = rate;
    bits_ = bits;
    md5_init(&md5_);
    encoder_ = FLAC__stream_encoder_new();
    if (!encoder_)
        return ENOMEM;
    if (!FLAC__stream_encoder_set_channels(encoder_, channels) ||
        !FLAC__stream_encoder_set_bits_per_sample(encoder_, bits) ||
        !FLAC__stream_encoder_set_sample_rate(encoder_, rate) ||
        !FLAC__stream_encoder_set_compression_level(encoder_, kCompressionLevel) ||
        // the streamable subset ends at 655350 Hz; a FLAC file holds rates up to 1048575 Hz
        (rate > kSubsetMaxRate && !FLAC__stream_encoder_set_streamable_subset(encoder_, false)))
        return EINVAL;
    // libFLAC puts its VORBIS_COMMENT block (given or its own) before the padding, whose room the
    // tags take
    std::array<FLAC__StreamMetadata*, 2> blocks{};
    unsigned count = 0;
    if (!comments.empty()) {
        comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (!comments_ || set_block_comments(comments_, comments) != 0)
            return ENOMEM;
        blocks[count++] = comments_;
    }
    if (tag_room > 0) {
        padding_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING);
        if (!padding_)
            return ENOMEM;
        padding_->length = tag_room;
        blocks[count++] = padding_;
    }
    if (count > 0 && !FLAC__stream_encoder_set_metadata(encoder_, blocks.data(), count))
        return ENOMEM;
    const FLAC__StreamEncoderInitStatus init =
        FLAC__stream_encoder_init_stream(encoder_, on_write, nullptr, nullptr, nullptr, this);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return error_ != 0 ? error_ : EINVAL;
    header_end_ = pos_;
    frames_end_ = pos_;
    blocksize_ = FLAC__stream_encoder_get_blocksize(encoder_);
    return 0;
}

bool FlacWriter::write(const int32_t* samples, size_t frames)
{
    if (!encoder_ || error_ != 0)
        return false;
    // what the written frames took leaves the front of the queue
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_));
    pending_at_ = 0;
    pending_.insert(pending_.end(), samples, samples + frames * channels_);
    return FLAC__stream_encoder_process_interleaved(encoder_, samples, static_cast<uint32_t>(frames)) && error_ == 0;
}

bool FlacWriter::finish()
{
    if (!encoder_)
        return error_ == 0;
    const bool finished = FLAC__stream_encoder_finish(encoder_);
    FLAC__stream_encoder_delete(encoder_);
    encoder_ = nullptr;
    if (padding_)
        FLAC__metadata_object_delete(padding_);
    padding_ = nullptr;
    if (comments_)
        FLAC__metadata_object_delete(comments_);
    comments_ = nullptr;
    if (finished && error_ == 0) {
        put_streaminfo();
        return error_ == 0;
    }
    if (error_ == 0)
        error_ = EIO;  // the encoder failed on its own
    cut_back();
    return false;
}

bool FlacWriter::put(const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, count, static_cast<off_t>(pos_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error_ == 0)
                error_ = n < 0 && errno != 0 ? errno : EIO;
            return false;
        }
        bytes += n;
        count -= static_cast<size_t>(n);
        pos_ += static_cast<uint64_t>(n);
    }
    return true;
}

void FlacWriter::frame_written(size_t bytes, uint32_t samples)
{
    const uint64_t first = kept_samples_;
    if (seek_every_ != 0 && next_seek_ < first + samples) {
        seek_points_.push_back(FlacSeekPoint{first, pos_ - bytes - header_end_, samples});
        while (next_seek_ < first + samples)
            next_seek_ += seek_every_;
    }
    frames_end_ = pos_;
    kept_samples_ += samples;
    const uint32_t size = static_cast<uint32_t>(bytes);
    min_frame_ = min_frame_ == 0 || size < min_frame_ ? size : min_frame_;
    max_frame_ = size > max_frame_ ? size : max_frame_;
    // the samples of the frame as the stream's MD5 takes them: little-endian, bits / 8 bytes each
    const size_t n = size_t{samples} * channels_, width = bits_ / 8;
    md5_bytes_.resize(n * width);
    const int32_t* s = pending_.data() + pending_at_;
    for (size_t i = 0; i < n; ++i)
        for (size_t b = 0; b < width; ++b)
            md5_bytes_[i * width + b] = static_cast<uint8_t>(static_cast<uint32_t>(s[i]) >> (8 * b));
    md5_update(&md5_, md5_bytes_.size(), md5_bytes_.data());
    pending_at_ += n;
}

FLAC__StreamEncoderWriteStatus FlacWriter::on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                                    size_t bytes, uint32_t samples, uint32_t, void* self)
{
    FlacWriter& w = *static_cast<FlacWriter*>(self);
    if (w.error_ != 0 || !w.put(buffer, bytes))
        return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    if (samples > 0)
        w.frame_written(bytes, samples);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// After a failed write: the file ends behind the last whole frame, and STREAMINFO announces
// the samples of the frames before it.
void FlacWriter::cut_back()
{
    if (header_end_ == 0) {
        invalid_ = "its header could not be written";
        return;
    }
    if (::ftruncate(fd_, static_cast<off_t>(frames_end_)) != 0) {
        invalid_ = "its last part frame could not be cut off";
        return;
    }
    put_streaminfo();
}

// STREAMINFO for the whole frames written: their samples and MD5, the sizes of the smallest and
// largest of them (0, unknown, without frames). libFLAC does not rewrite it (it is given no
// seek), so that it is written here in one piece: should that fail, the STREAMINFO written first
// stays, which leaves the length and the MD5 unknown (a valid stream still).
void FlacWriter::put_streaminfo()
{
    std::array<uint8_t, kStreaminfoBytes> info{};
    BitPacker p(info.data());
    p.put(blocksize_, 16);
    p.put(blocksize_, 16);
    p.put(min_frame_, 24);
    p.put(max_frame_, 24);
    p.put(rate_, 20);
    p.put(channels_ - 1, 3);
    p.put(bits_ - 1, 5);
    p.put(kept_samples_, 36);
    md5_digest(&md5_, MD5_DIGEST_SIZE, info.data() + 18);
    size_t done = 0;
    while (done < info.size()) {
        const ssize_t n = ::pwrite(fd_, info.data() + done, info.size() - done, kStreaminfoAt + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done != info.size() && error_ == 0)
        error_ = errno != 0 ? errno : EIO;
    if (done != 0 && done != info.size())
        invalid_ = "its STREAMINFO was written in part";
}
