#include "io/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "io/fd_io.h"

WriteBehind::~WriteBehind()
{
    int error = 0;
    finish(error);
}

bool WriteBehind::start(int fd, const uint8_t* bytes, size_t count, WriteGate* gate)
{
    if (busy_ || !pool_.sharing())
        return false;
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return false;
    data_.assign(bytes, bytes + count);
    fd_ = dup;
    gate_ = gate;
    count_ = count;
    busy_ = true;
    if (!pool_.post(&WriteBehind::write_now, this)) {
        write_now(this);
    }
    return true;
}

void WriteBehind::write_now(void* self)
{
    WriteBehind& w = *static_cast<WriteBehind*>(self);
    errno = 0;
    {
        WriteGate::Pass pass(w.gate_);
        w.ok_ = write_full(w.fd_, w.data_.data(), w.count_);
    }
    w.error_ = w.ok_ ? 0 : errno;
    // network and FUSE file systems report a late error of the write when the duplicate closes
    int close_error = 0;
    if (!close_checked(w.fd_, close_error) && w.ok_) {
        w.ok_ = false;
        w.error_ = close_error;
    }
    w.fd_ = -1;
}

bool WriteBehind::finish(int& error)
{
    if (!busy_)
        return true;
    pool_.wait_posted();
    busy_ = false;
    error = error_;
    const bool ok = ok_;
    ok_ = true;
    return ok;
}
