#include "io/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// One read into `p + done`: true while more may come; a failure other than an interrupted
// call leaves its errno in `error`.
bool read_some(int fd, uint8_t* p, size_t n, size_t& done, int& error)
{
    // The loops call this only while done < n, so the request is never for 0 bytes and a result of
    // 0 can only be the end of the input.
    const ssize_t k = ::read(fd, p + done, n - done);
    if (k > 0) {
        done += static_cast<size_t>(k);
        return true;
    }
    if (k < 0 && errno == EINTR)
        return true;
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // a descriptor that its opener left non-blocking: wait for data as a blocking read would
        pollfd one = {fd, POLLIN, 0};
        if (::poll(&one, 1, -1) >= 0 || errno == EINTR)
            return true;
    }
    if (k < 0)
        error = errno;
    // The end of the input (k == 0) also arrives here, with `error` still 0 from the caller.
    return false;
}

}  // namespace

size_t read_full(int fd, void* dst, size_t n, int& error)
{
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    error = 0;
    while (done < n && read_some(fd, p, n, done, error)) {
    }
    return done;
}

size_t read_full_until(int fd, void* dst, size_t n, int wake_fd, int& error)
{
    if (wake_fd < 0)
        return read_full(fd, dst, n, error);
    auto* p = static_cast<uint8_t*>(dst);
    size_t done = 0;
    bool woken = false;
    error = 0;
    while (done < n) {
        // before the wake-up: wait for either; after it: only what is there already
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        // After the wake-up only the input is polled, with timeout 0: `wake_fd` stays readable and
        // would otherwise make each poll return at once.
        const int ready = ::poll(fds, woken ? 1 : 2, woken ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (!woken && (fds[1].revents & POLLIN)) {
            woken = true;
            continue;
        }
        // Any event counts, not just POLLIN: on a hang-up or an error the read itself delivers the
        // end or the errno.
        if (fds[0].revents == 0)
            break;  // woken and nothing waiting
        if (!read_some(fd, p, n, done, error))
            break;
    }
    return done;
}

int FileDescriptor::reset()
{
    const int rc = owned_ ? ::close(fd_) : 0;
    // Done even when close fails, so the destructor cannot close the same number again.
    forget();
    return rc;
}

FileDescriptor open_for_reading(const std::string& name)
{
    FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (fd.is_open() && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        fd.reset();
        // Set after the reset, because close may change errno.
        errno = EISDIR;
    }
    return fd;
}

std::string read_failure_text(const std::string& name, int error)
{
    return "Could not read '" + name + "': " + std::strerror(error) + "\n";
}

std::string naming_file(const std::string& name, const std::string& message)
{
    const std::string quoted = "'" + name + "'";
    return message.find(quoted) != std::string::npos ? message : quoted + ": " + message;
}

namespace {

// Writes all `n` bytes through `put(bytes, count, done)`, which writes a part of them (the part
// behind the `done` bytes written before) as write(2) does.
template <typename Put>
bool put_all(const void* src, size_t n, Put&& put)
{
    const auto* p = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < n) {
        ssize_t k = put(p + done, n - done, done);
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

}  // namespace

bool write_full(int fd, const void* src, size_t n)
{
    return put_all(src, n, [fd](const uint8_t* p, size_t count, size_t) { return ::write(fd, p, count); });
}

bool pwrite_full(int fd, const void* src, size_t n, uint64_t at)
{
    return put_all(src, n, [fd, at](const uint8_t* p, size_t count, size_t done) {
        return ::pwrite(fd, p, count, static_cast<off_t>(at + done));
    });
}

bool close_checked(int fd, int& error)
{
    error = 0;
    if (::close(fd) == 0 || errno == EINTR)
        return true;
    error = errno;
    return false;
}

namespace {

bool same_identity(const struct stat& a, const struct stat& b)
{
    // Inode numbers are unique only within one device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && same_identity(sa, sb);
}

bool same_file_or_name(const std::string& a, const std::string& b)
{
    if (a == b || same_file(a, b))
        return true;
    // made absolute first: a relative name none of whose parts exists would stay relative
    std::error_code ea, eb;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ea), ea);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, eb), eb);
    return !ea && !eb && pa == pb;
}

bool same_file(int fd, const std::string& path)
{
    struct stat sa, sb;
    return fd >= 0 && ::fstat(fd, &sa) == 0 && ::stat(path.c_str(), &sb) == 0 && same_identity(sa, sb);
}
