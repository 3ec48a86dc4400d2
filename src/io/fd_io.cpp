#include "io/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

size_t read_full(int fd, void* dst, size_t n)
{
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::read(fd, p + done, n - done);
        if (k > 0)
            done += static_cast<size_t>(k);
        else if (!(k < 0 && errno == EINTR))
            break;
    }
    return done;
}

bool write_full(int fd, const void* src, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < n) {
        ssize_t k = ::write(fd, p + done, n - done);
        if (k > 0) {
            done += static_cast<size_t>(k);
        } else if (k == 0) {
            errno = 0;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}
