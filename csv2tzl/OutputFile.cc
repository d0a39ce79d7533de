// A regular-file output through a temporary beside it.
#include "OutputFile.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "tzl.h"

namespace qorm {

// The temporary's path, read by the signal handler: a fixed buffer, and a
// flag set only once the whole path is there.
static char g_tmp[PATH_MAX + 16];
static volatile sig_atomic_t g_armed = 0;

static void discard_tmp() {
    if (g_armed) {
        g_armed = 0;
        unlink(g_tmp);
    }
}

static void on_stop(int sig) {
    int saved = errno;
    if (g_armed) unlink(g_tmp);
    errno = saved;
    // SA_RESETHAND put the default back: the signal ends the process as it
    // would have without the handler.
    raise(sig);
}

// Once per process.
static void catch_stops() {
    static bool done = false;
    if (done) return;
    done = true;
    atexit(discard_tmp);
    tzl_catch_stop_signals(on_stop);
}

OutputFile::OutputFile(const char* path) : m_path(path), m_fd(-1) {
    // The writer's own rule: the process's standard output, whatever it is.
    if (m_path.empty() || m_path == "/dev/stdout") return;
    struct stat st;
    bool exists = lstat(path, &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        char* real = realpath(path, nullptr);
        if (real == nullptr) return; // a dangling link: written through
        m_target = real;
        free(real);
        if (stat(m_target.c_str(), &st) != 0) return;
    } else if (exists || errno == ENOENT) {
        m_target = m_path;
    } else {
        return; // the open in place reports what is wrong with the path
    }
    // An existing file the process may not write stays refused, by the
    // open in place, rather than replaced behind its permissions.  Another
    // user's file is written in place too: a new file would change its
    // owner, and a sticky directory (/tmp) refuses the rename anyway.
    if (exists && (!S_ISREG(st.st_mode) || access(m_target.c_str(), W_OK) != 0 ||
                   (st.st_uid != geteuid() && geteuid() != 0)))
        return;

    const size_t slash = m_target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    if (base.empty()) return;
    if (base.size() + 8 > NAME_MAX) base = "csv2tzl"; // ".<base>.XXXXXX" must fit a name
    const std::string tmp = dir + "." + base + ".XXXXXX";
    if (tmp.size() >= sizeof g_tmp) return;

    catch_stops();
    // No stop signal between the creation and the arming: the temporary
    // would outlive the process.
    sigset_t stops, old;
    tzl_stop_signals(&stops);
    sigprocmask(SIG_BLOCK, &stops, &old);
    memcpy(g_tmp, tmp.c_str(), tmp.size() + 1);
    int fd = mkstemp(g_tmp);
    if (fd >= 0) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        g_armed = 1;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) return; // e.g. a writable file in a directory that is not

    mode_t mode;
    if (exists) {
        mode = st.st_mode & 07777;
        // The owner is this process's or, for root, given back; a group
        // the process cannot set leaves its own, without set-id bits.
        if (st.st_uid != geteuid() || st.st_gid != getegid())
            if (fchown(fd, st.st_uid, st.st_gid) != 0) mode &= 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        close(fd);
        discard_tmp();
        return;
    }
    m_fd = fd;
}

OutputFile::~OutputFile() {
    if (m_fd >= 0) {
        close(m_fd);
        discard_tmp();
    }
}

const char* OutputFile::write_path() const {
    return m_fd >= 0 ? g_tmp : m_path.c_str();
}

bool OutputFile::commit() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    m_fd = -1;
    // On the disk before the name points at it: after a crash the name
    // holds the old file or the whole new one.
    bool ok = fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Once the rename is done the run has succeeded: a stop signal after it
    // must not end the process with the signal's status.  So the stop
    // signals are held from the rename to the end of the process, whose
    // exit drops them; only a failed rename lets them through again.
    sigset_t stops, old;
    tzl_stop_signals(&stops);
    sigprocmask(SIG_BLOCK, &stops, &old);
    if (ok && rename(g_tmp, m_target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (ok) {
        g_armed = 0;
    } else {
        discard_tmp();
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    errno = err;
    return ok;
}

} // namespace qorm
