/* Makes the reads of one file fail, for the tests of read errors. Preloaded into tonekit2, it
 * lets the reads of the file named by TONEKIT2_FAIL_READ_PATH ("/dev/stdin" for standard
 * input; the file is told by device and inode, whatever descriptor or name reaches it) deliver
 * TONEKIT2_FAIL_READ_AFTER bytes in all; every read of it after that fails with EIO. Reads of
 * other files pass through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static int have_target;
static dev_t target_dev;
static ino_t target_ino;
static long long budget;

__attribute__((constructor)) static void find_target(void)
{
    const char* path = getenv("TONEKIT2_FAIL_READ_PATH");
    const char* after = getenv("TONEKIT2_FAIL_READ_AFTER");
    struct stat st;
    if (!path || !after || stat(path, &st) != 0)
        return;
    target_dev = st.st_dev;
    target_ino = st.st_ino;
    budget = atoll(after);
    have_target = 1;
}

/* The bytes a read of `n` from `fd` may ask for: `n` for other files, fewer as the budget of
 * the target runs out; -1 (errno EIO) once it has run out. */
static long long allowed(int fd, size_t n)
{
    struct stat st;
    if (!have_target || fstat(fd, &st) != 0 || st.st_dev != target_dev || st.st_ino != target_ino)
        return (long long)n;
    if (budget <= 0) {
        errno = EIO;
        return -1;
    }
    return (long long)n < budget ? (long long)n : budget;
}

static ssize_t counted(int fd, ssize_t got)
{
    struct stat st;
    if (got > 0 && have_target && fstat(fd, &st) == 0 && st.st_dev == target_dev && st.st_ino == target_ino)
        budget -= got;
    return got;
}

ssize_t read(int fd, void* buf, size_t n)
{
    static ssize_t (*next)(int, void*, size_t);
    if (!next)
        next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const long long k = allowed(fd, n);
    return k < 0 ? -1 : counted(fd, next(fd, buf, (size_t)k));
}

ssize_t pread(int fd, void* buf, size_t n, off_t at)
{
    static ssize_t (*next)(int, void*, size_t, off_t);
    if (!next)
        next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    const long long k = allowed(fd, n);
    return k < 0 ? -1 : counted(fd, next(fd, buf, (size_t)k, at));
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at)
{
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (!next)
        next = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    const long long k = allowed(fd, n);
    return k < 0 ? -1 : counted(fd, next(fd, buf, (size_t)k, at));
}
