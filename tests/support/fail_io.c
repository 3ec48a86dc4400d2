/* Makes the input and output of one file fail, for the tests of I/O errors. Preloaded into
 * tonekit2:
 *
 * - Reads: the reads of the file named by TONEKIT2_FAIL_READ_PATH ("/dev/stdin" for standard
 *   input; the file is told by device and inode, whatever descriptor or name reaches it) deliver
 *   TONEKIT2_FAIL_READ_AFTER bytes in all; every read of it after that fails with EIO. With
 *   TONEKIT2_SLOW_READ_USEC every read of it first sleeps that many microseconds (without AFTER
 *   the reads then pass).
 * - Writes: the writes into the file named by TONEKIT2_FAIL_WRITE_PATH (which need not exist
 *   when the program starts; a descriptor belongs to it when /proc/self/fd names that path) take
 *   TONEKIT2_FAIL_WRITE_AFTER bytes in all (rewritten bytes count again); every write after that
 *   fails with TONEKIT2_FAIL_WRITE_ERRNO (a number; default EIO). Without AFTER, writes pass.
 *   With TONEKIT2_FAIL_WRITE_INSIDE=1 a write that stays within the file's current size still
 *   passes once the budget has run out, as a full disk takes rewrites of the blocks a file holds.
 * - TONEKIT2_FAIL_SYNC_ERRNO: fsync and fdatasync of that file fail with this errno.
 * - TONEKIT2_FAIL_CLOSE_ERRNO: a close of a descriptor of that file closes it and then reports
 *   this errno, as network and FUSE file systems do with late errors.
 *
 * Every call on other files passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static int have_read_target;
static dev_t read_dev;
static ino_t read_ino;
static long long read_budget;
static int read_delay_us;

static char write_path[PATH_MAX];
static int have_write_budget;
static long long write_budget;
static int write_errno = EIO;
static int write_inside_passes;
static int sync_errno;
static int close_errno;

static int env_int(const char* name, int fallback)
{
    const char* v = getenv(name);
    return v && *v ? atoi(v) : fallback;
}

__attribute__((constructor)) static void find_targets(void)
{
    const char* path = getenv("TONEKIT2_FAIL_READ_PATH");
    const char* after = getenv("TONEKIT2_FAIL_READ_AFTER");
    read_delay_us = env_int("TONEKIT2_SLOW_READ_USEC", 0);
    struct stat st;
    if (path && (after || read_delay_us > 0) && stat(path, &st) == 0) {
        read_dev = st.st_dev;
        read_ino = st.st_ino;
        read_budget = after ? atoll(after) : LLONG_MAX;
        have_read_target = 1;
    }

    const char* wpath = getenv("TONEKIT2_FAIL_WRITE_PATH");
    if (!wpath || !*wpath)
        return;
    /* the absolute name the kernel will report for it: the folder resolved, the last part kept */
    char dir[PATH_MAX];
    snprintf(dir, sizeof dir, "%s", wpath);
    char* slash = strrchr(dir, '/');
    const char* base = wpath;
    char resolved[PATH_MAX];
    if (slash) {
        *slash = '\0';
        base = slash + 1;
        if (!realpath(dir[0] ? dir : "/", resolved))
            return;
    } else if (!getcwd(resolved, sizeof resolved)) {
        return;
    }
    const char* folder = strcmp(resolved, "/") == 0 ? "" : resolved;
    if (strlen(folder) + 1 + strlen(base) >= sizeof write_path)
        return;
    strcpy(write_path, folder);
    strcat(write_path, "/");
    strcat(write_path, base);
    const char* wafter = getenv("TONEKIT2_FAIL_WRITE_AFTER");
    if (wafter && *wafter) {
        write_budget = atoll(wafter);
        have_write_budget = 1;
    }
    write_errno = env_int("TONEKIT2_FAIL_WRITE_ERRNO", EIO);
    write_inside_passes = env_int("TONEKIT2_FAIL_WRITE_INSIDE", 0);
    sync_errno = env_int("TONEKIT2_FAIL_SYNC_ERRNO", 0);
    close_errno = env_int("TONEKIT2_FAIL_CLOSE_ERRNO", 0);
}

/* --- reads --- */

static int is_read_target(int fd)
{
    struct stat st;
    return have_read_target && fstat(fd, &st) == 0 && st.st_dev == read_dev && st.st_ino == read_ino;
}

/* The bytes a read of `n` from `fd` may ask for: `n` for other files, fewer as the budget of
 * the target runs out; -1 (errno EIO) once it has run out. */
static long long read_allowed(int fd, size_t n)
{
    if (!is_read_target(fd))
        return (long long)n;
    if (read_delay_us > 0)
        usleep((useconds_t)read_delay_us);
    if (read_budget <= 0) {
        errno = EIO;
        return -1;
    }
    return (long long)n < read_budget ? (long long)n : read_budget;
}

static ssize_t read_counted(int fd, ssize_t got)
{
    if (got > 0 && is_read_target(fd))
        read_budget -= got;
    return got;
}

ssize_t read(int fd, void* buf, size_t n)
{
    static ssize_t (*next)(int, void*, size_t);
    if (!next)
        next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const long long k = read_allowed(fd, n);
    return k < 0 ? -1 : read_counted(fd, next(fd, buf, (size_t)k));
}

ssize_t pread(int fd, void* buf, size_t n, off_t at)
{
    static ssize_t (*next)(int, void*, size_t, off_t);
    if (!next)
        next = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    const long long k = read_allowed(fd, n);
    return k < 0 ? -1 : read_counted(fd, next(fd, buf, (size_t)k, at));
}

ssize_t pread64(int fd, void* buf, size_t n, off64_t at)
{
    static ssize_t (*next)(int, void*, size_t, off64_t);
    if (!next)
        next = (ssize_t(*)(int, void*, size_t, off64_t))dlsym(RTLD_NEXT, "pread64");
    const long long k = read_allowed(fd, n);
    return k < 0 ? -1 : read_counted(fd, next(fd, buf, (size_t)k, at));
}

/* --- writes, syncs and closes --- */

static int is_write_target(int fd)
{
    if (!write_path[0])
        return 0;
    char link[64];
    char name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t k = readlink(link, name, sizeof name - 1);
    if (k <= 0)
        return 0;
    name[k] = '\0';
    return strcmp(name, write_path) == 0;
}

/* Whether `n` bytes written at `at` (-1: at the file offset) stay within the file's size. */
static int write_is_inside(int fd, size_t n, off_t at)
{
    struct stat st;
    if (at < 0)
        at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && fstat(fd, &st) == 0 && (long long)at + (long long)n <= (long long)st.st_size;
}

/* The bytes a write of `n` at `at` (-1: at the file offset) into `fd` may take: `n` for other
 * files or without a budget, fewer as the budget runs out; -1 (errno set) once it has run out. */
static long long write_allowed(int fd, size_t n, off_t at)
{
    if (!have_write_budget || !is_write_target(fd))
        return (long long)n;
    if (write_budget <= 0) {
        if (write_inside_passes && write_is_inside(fd, n, at))
            return (long long)n;
        errno = write_errno;
        return -1;
    }
    return (long long)n < write_budget ? (long long)n : write_budget;
}

static ssize_t write_counted(int fd, ssize_t put)
{
    if (put > 0 && have_write_budget && is_write_target(fd))
        write_budget -= put;
    return put;
}

ssize_t write(int fd, const void* buf, size_t n)
{
    static ssize_t (*next)(int, const void*, size_t);
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    const long long k = write_allowed(fd, n, -1);
    return k < 0 ? -1 : write_counted(fd, next(fd, buf, (size_t)k));
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at)
{
    static ssize_t (*next)(int, const void*, size_t, off_t);
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    const long long k = write_allowed(fd, n, (off_t)at);
    return k < 0 ? -1 : write_counted(fd, next(fd, buf, (size_t)k, at));
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at)
{
    static ssize_t (*next)(int, const void*, size_t, off64_t);
    if (!next)
        next = (ssize_t(*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
    const long long k = write_allowed(fd, n, (off_t)at);
    return k < 0 ? -1 : write_counted(fd, next(fd, buf, (size_t)k, at));
}

/* A vector write into the target is cut to its budget by writing only the first piece. */
ssize_t writev(int fd, const struct iovec* iov, int count)
{
    static ssize_t (*next)(int, const struct iovec*, int);
    if (!next)
        next = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
    if (!have_write_budget || count <= 0 || !is_write_target(fd))
        return next(fd, iov, count);
    return write(fd, iov[0].iov_base, iov[0].iov_len);
}

static int sync_result(int fd, int got)
{
    if (got == 0 && sync_errno && is_write_target(fd)) {
        errno = sync_errno;
        return -1;
    }
    return got;
}

int fsync(int fd)
{
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return sync_result(fd, next(fd));
}

int fdatasync(int fd)
{
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    return sync_result(fd, next(fd));
}

int close(int fd)
{
    static int (*next)(int);
    if (!next)
        next = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int target = close_errno && is_write_target(fd);
    const int got = next(fd);
    if (got == 0 && target) {
        errno = close_errno;
        return -1;
    }
    return got;
}
