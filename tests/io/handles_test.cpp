/*
 * Checks the owners of descriptors and child processes against the kernel itself: each test keeps
 * the raw number or pid and asks the system about it afterwards, so an owner that merely reports
 * itself empty would not pass. The children are cat processes, which end once the write end of
 * their pipe is closed. That end therefore has to go before the child's owner waits for it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "io/child_process.h"
#include "io/fd_io.h"
#include "test_support.h"

namespace {

bool is_open_fd(int fd)
{
    // F_GETFD only reads the flags: it fails for a closed number and leaves an open one as it was.
    return ::fcntl(fd, F_GETFD) != -1;
}

int open_null()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

// True once `pid` is neither running nor left unreaped.
bool gone(pid_t pid)
{
    // Signal 0 only asks whether the process exists. A zombie still does, so ESRCH also proves
    // that it was reaped.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

TEST(FileDescriptor, ClosesWhatItOwnsOnDestructionResetAndReplacement)
{
    int fd = open_null();
    {
        FileDescriptor d(fd);
        EXPECT_TRUE(d.is_open());
        EXPECT_EQ(d.get(), fd);
    }
    EXPECT_FALSE(is_open_fd(fd)) << "destroyed";

    fd = open_null();
    FileDescriptor d(fd);
    EXPECT_EQ(d.reset(), 0);
    EXPECT_FALSE(is_open_fd(fd)) << "reset";
    EXPECT_FALSE(d.is_open());
    EXPECT_EQ(d.reset(), 0) << "nothing left to close";

    const int first = open_null(), second = open_null();
    d = FileDescriptor(first);
    d = FileDescriptor(second);
    EXPECT_FALSE(is_open_fd(first)) << "replaced";
    EXPECT_TRUE(is_open_fd(second));
}

TEST(FileDescriptor, MoveHandsOverWithoutClosing)
{
    const int fd = open_null();
    FileDescriptor a(fd);
    FileDescriptor b(std::move(a));
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(b.get(), fd);
    EXPECT_TRUE(is_open_fd(fd));
    FileDescriptor c;
    c = std::move(b);
    EXPECT_FALSE(b.is_open());
    EXPECT_TRUE(is_open_fd(fd));
    const int kept = c.release();
    EXPECT_EQ(kept, fd);
    EXPECT_FALSE(c.is_open());
    EXPECT_TRUE(is_open_fd(fd)) << "released, not closed";
    ::close(kept);
}

TEST(FileDescriptor, BorrowedDescriptorIsNeverClosed)
{
    const int fd = open_null();
    {
        FileDescriptor d = FileDescriptor::borrowed(fd);
        EXPECT_FALSE(d.owned());
        // Being borrowed has to travel with the move, or the reset of moved would close fd.
        FileDescriptor moved(std::move(d));
        moved.reset();
    }
    EXPECT_TRUE(is_open_fd(fd));
    ::close(fd);
}

TEST(FileDescriptor, OpenForReadingRefusesADirectoryWithoutLeaking)
{
    tk::TempDir dir;
    // open returns the lowest free number, so open_for_reading gets this one again; if it is open
    // at the end, it leaked.
    const int probe = open_null();
    ::close(probe);  // the lowest free number
    errno = 0;
    FileDescriptor d = open_for_reading(dir.path);
    EXPECT_FALSE(d.is_open());
    EXPECT_EQ(errno, EISDIR);
    EXPECT_FALSE(is_open_fd(probe));
}

// A child whose owner goes without close_child is released: waited for and reaped, so nothing is
// left behind. A moved child belongs to its new owner alone.
TEST(ChildProcessOwner, ReleasedOnDestructionAndMoveAssignment)
{
    std::string error;
    pid_t pid = -1;
    {
        FileDescriptor write_end;
        ChildProcess child;
        ASSERT_TRUE(start_pipe({"cat"}, 0, write_end, child, error)) << error;
        pid = child.pid;
        // child is declared after write_end and so destroyed before it; without this reset cat
        // would still be waiting for input when its owner waits for it.
        write_end.reset();  // cat sees the end of its input
    }
    EXPECT_TRUE(gone(pid)) << "destroyed";

    FileDescriptor w1, w2;
    ChildProcess a, b;
    ASSERT_TRUE(start_pipe({"cat"}, 0, w1, a, error)) << error;
    const pid_t first = a.pid;
    ChildProcess moved(std::move(a));
    EXPECT_EQ(a.pid, -1);
    EXPECT_EQ(moved.pid, first);
    EXPECT_FALSE(gone(first)) << "a move releases nothing";
    ASSERT_TRUE(start_pipe({"cat"}, 0, w2, b, error)) << error;
    w1.reset();
    moved = std::move(b);  // the first child is released here
    EXPECT_TRUE(gone(first)) << "replaced";
    w2.reset();
    EXPECT_TRUE(close_child(moved, false, ChildWait::limited));  // not a pipe: only let go
    EXPECT_EQ(moved.pid, -1);
}
