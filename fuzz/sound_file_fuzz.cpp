// Fuzz harness: a sound file that is not WAVE (FLAC, AIFF, Ogg, MP3, ...) as it reaches the
// program by name: decoded through libsndfile into WAVE sample bytes, and opened as a mixing
// file. A file is refused with a message or decoded into whole frames of a format the program
// takes; nothing crashes, leaks or hangs.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "dynamics/mixfile.h"
#include "fuzz_support.h"
#include "io/sndfile_input.h"
#include "io/wave_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_enter_work_folder();
    const int fd = fuzz_memfd(data, size);
    if (fd < 0)
        return 0;
    const std::string name = fuzz_fd_path(fd);
    DecodedSound decoded;
    if (Status s = decode_sound_file(fd, name, decoded); !s) {
        fuzz_check(!s.message().empty(), "a refused file names its reason");
        fuzz_check(!decoded.fd.is_open(), "a refused file leaves nothing open");
    } else {
        std::string error;
        fuzz_check(check_wave_format(decoded.format, error), "a decoded format passes the format check");
        fuzz_check(decoded.decoded_size % decoded.format.block_align == 0, "whole frames decoded");
        fuzz_check(decoded.data_size % decoded.format.block_align == 0, "whole frames announced");
        fuzz_check(decoded.data_size >= decoded.decoded_size, "the announced size holds what was decoded");
        const off_t end = ::lseek(decoded.fd.get(), 0, SEEK_END);
        fuzz_check(end >= 0 && static_cast<uint64_t>(end) == decoded.decoded_size, "the size is what was written");
        if (is_other_sound_file(name)) {
            MixfileRequest req;
            req.name = name;
            req.input = decoded.format;
            req.block_frames = 256;
            MixFile file;
            if (Status opened = file.open(req); opened) {
                ChannelBuffers buf;
                buf.allocate(256, decoded.format.channels);
                file.seek();
                for (int block = 0; block < 4; ++block)
                    file.process(buf, 256, 1.0, 0.5);
            }
        }
    }
    ::close(fd);
    return 0;
}
