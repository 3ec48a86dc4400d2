// A stream input that the run reads more than once (the normalisers' measuring pass, the
// adaptive filter's training): its decoded frames are written into an unnamed temporary file in
// $TMPDIR as the stream is read the first time, and every later reading of them comes from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/fd_io.h"
#include "io/source.h"
#include "stage/status.h"

class SpoolSource final : public Source {
public:
    // Takes the stream `inner` (named `name` in messages) over and makes its spool in `dir`
    // ($TMPDIR, or /tmp without it). A spool that cannot be made: "Could not write the spool in
    // '<dir>': <reason>".
    static Status open(std::shared_ptr<Source> inner, const std::string& name, std::shared_ptr<Source>& out);

    int fd() const override { return inner_->fd(); }
    // It is read by position from the spool: not a stream any more.
    bool is_stream() const override { return false; }
    void set_wake_fd(int fd) override { inner_->set_wake_fd(fd); }
    // Frames that are spooled already come from the spool, the rest from the stream, which are
    // spooled as they come. A write into the spool that failed fails the read with "Could not
    // write the spool in '<dir>': <reason>".
    size_t read(ChannelBuffers& buf, size_t first, size_t frames, WorkerPool* pool, Status& error) override;
    // Any spooled frame; a later one is read from the stream (and spooled) on the way.
    bool seek(uint64_t frame, Status& error) override;

    // The folder of the spool and the bytes it holds.
    const std::string& folder() const { return dir_; }
    uint64_t spooled_bytes() const { return spooled_ * frame_bytes_; }

private:
    SpoolSource(std::shared_ptr<Source> inner, FileDescriptor file, std::string dir);
    // Frames from the spool from position_ on into `buf` at `first`.
    size_t read_spooled(ChannelBuffers& buf, size_t first, size_t frames, Status& error);
    // The `frames` frames of `buf` from `first` on appended to the spool.
    bool append(const ChannelBuffers& buf, size_t first, size_t frames, Status& error);
    Status write_failure(int error) const;

    std::shared_ptr<Source> inner_;
    FileDescriptor file_;
    std::string dir_;
    uint64_t spooled_ = 0;     // frames in the spool: the stream's first frames
    size_t sample_bytes_ = 0;  // 4 (integer values of up to 32 bits, 32-bit floats) or 8 (doubles)
    bool floats_ = false;
    size_t frame_bytes_ = 0;
    std::vector<uint8_t> bytes_;
    ChannelBuffers scratch_;   // frames passed over on the way to a later frame
};

// The line the report gives a spooled input: "spooled to <folder> (N MB)".
std::string spool_report_line(const SpoolSource& spool);
