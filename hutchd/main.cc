// hutchd: start-up, detaching, logging, the accept-and-fork loop and the
// per-connection driver.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "clock.h"
#include "connq.h"
#include "deadline.h"
#include "get.h"
#include "hterr.h"
#include "htlimits.h"
#include "htlog.h"
#include "lograte.h"
#include "hutchd.h"
#include "post.h"
#include "tmpfiles.h"
#include "tzl.h"
#include "updel.h"
#include "vppath.h"
#include "writeall.h"

#define HUTCHD_BUILD_ID "hutchd-1.0"
#define HUTCHD_BUILD_DATE __DATE__

[[noreturn]] static void usage(const char* msg) {
    if (msg) fprintf(stderr, "%s\n", msg);
    fprintf(stderr, "Usage: %s [-hnv] -D datadir\n\n", gl.progname);
    fprintf(stderr, "\t-h: print this message\n");
    fprintf(stderr, "\t-n: do not fork (for debug sessions only)\n");
    fprintf(stderr, "\t-v: verbose mode\n\n");
    fprintf(stderr, "\tbuild %s on %s\n\n", HUTCHD_BUILD_ID, HUTCHD_BUILD_DATE);
    exit(msg ? 1 : 0);
}

static void parse_arg(int argc, char** argv) {
    int c;
    while ((c = getopt(argc, argv, "hvnD:")) != -1) {
        switch (c) {
        case 'h': usage(nullptr);
        case 'v': verbose++; break;
        case 'n': gl.donotfork = 1; break;
        case 'D': gl.datadir = optarg; break;
        default: usage("Illegal option");
        }
    }
    if (!gl.datadir) usage("ERROR: -D datadir is missing");
    if (optind < argc) usage("ERROR: extra arguments");
}

// accepted: what the key takes, for the end of the message.  The value is
// cut like anything a refusal shows; an empty one would leave nothing to see.
[[noreturn]] static void bad_conf_value(const conf_t* c, const char* accepted) {
    htlog("ERROR: invalid value in config file for key %s on line %d: %s (%s)", c->key, c->lineno,
          c->value && *c->value ? ht_item(c->value) : "\"\"", accepted);
    exit(1);
}

static void unknown_conf_value(const conf_t* c) {
    htlog("WARNING: unknown key (%s) in config file on line %d ... ignored.", c->key,
          c->lineno);
}

// The limits take plain decimal digits only: a sign, a base prefix or a
// unit would only hide a typo in a value that bounds the daemon's resources.
// The ceiling keeps seconds in milliseconds within 64 bits and counts in int.
static int conf_positive(const conf_t* c) {
    int64_t n;
    if (!c->value || tzl_int_from_text(&n, c->value, 1, INT_MAX, 0) != TZL_OK)
        bad_conf_value(c, "a decimal number from 1 to 2147483647");
    return (int)n;
}

// The limit a key of hutchd.conf sets; null for any other key.
static int* conf_limit(const char* key) {
    static const struct {
        const char* key;
        int* value;
    } limits[] = {
        {"max_children", &gl.conf.max_children},
        {"body_timeout", &gl.conf.body_timeout},
        {"send_timeout", &gl.conf.send_timeout},
        {"min_rate", &gl.conf.min_rate},
        {"min_rate_grace", &gl.conf.min_rate_grace},
        {"max_children_per_addr", &gl.conf.max_children_per_addr},
    };
    for (const auto& l : limits)
        if (strcmp(key, l.key) == 0) return l.value;
    return nullptr;
}

static void parse_conf() {
    int r = conf_load(&gl.conf.lst, "hutchd.conf");
    if (r != 0) {
        htlog("ERROR: cannot load %s/hutchd.conf - %s", gl.datadir, strerror(r));
        exit(1);
    }
    for (const conf_t* c = gl.conf.lst; c; c = c->next) {
        if (strcmp(c->key, "port") == 0) {
            // A TCP port is 16 bits: a larger value would silently listen
            // elsewhere, and so would a number with text after it.
            int64_t v;
            if (!c->value || tzl_int_from_text(&v, c->value, 1, 65535, TZL_NUM_HEX) != TZL_OK)
                bad_conf_value(c, "a number from 1 to 65535, decimal or 0x hexadecimal");
            gl.conf.port = (int)v;
        } else if (int* limit = conf_limit(c->key)) {
            *limit = conf_positive(c);
        } else {
            unknown_conf_value(c);
        }
    }
    // Whatever the order of the keys, the default follows max_children.
    if (gl.conf.max_children_per_addr == 0)
        gl.conf.max_children_per_addr = gl.conf.max_children / HUTCHD_PER_ADDR_SHARE +
                                        (gl.conf.max_children % HUTCHD_PER_ADDR_SHARE != 0);
}

// The daemon cannot serve without its working directories.
static void mkdir_or_exit(const char* path) {
    if (!dir_exists(path) && !dir_create(path, 0700)) {
        htlog("cannot create dir %s", path);
        exit(1);
    }
}

static void strtimestamp(char* buf, size_t bufsz) {
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) memset(&tm, 0, sizeof(tm));
    if (strftime(buf, bufsz, "%Y-%m-%d_%H%M%S", &tm) == 0 && bufsz > 0) buf[0] = '\0';
}

// The write end of the pipe to the launcher while it waits for the
// detached daemon: one zero byte once the daemon listens and is about to
// serve, or the text of the error that ended the start.
static int launch_fd = -1;

// Ends a start that failed after the launcher forked: the launcher prints
// the message on its terminal and exits 1; the log has it too, once open.
[[noreturn]] static void start_fail(const char* what) {
    const char* why = strerror(errno);
    if (gl.log.fp) fprintf(stderr, "%s: %s\n", what, why);
    if (launch_fd >= 0) {
        char msg[512];
        int n = snprintf(msg, sizeof msg, "%s: %s\n", what, why);
        if (n > 0) (void)write_all(launch_fd, msg, (size_t)n < sizeof msg ? (size_t)n : sizeof msg - 1);
    }
    exit(1);
}

// Tells the waiting launcher that the daemon is ready; no-op without one.
static void launch_done() {
    if (launch_fd < 0) return;
    char ready = 0;
    (void)write_all(launch_fd, &ready, 1);
    close(launch_fd);
    launch_fd = -1;
}

// The launcher's part: waits for the daemon's word and exits with it.
[[noreturn]] static void launch_wait(int fd) {
    char buf[1024];
    size_t got = read_full(fd, buf, sizeof buf);
    if (got > 0 && buf[0] == 0) exit(0);
    if (got > 0)
        fwrite(buf, 1, got, stderr);
    else
        fprintf(stderr, "ERROR: the daemon ended before it was ready\n");
    exit(1);
}

// Opens the log file as stderr.  The file is made private to the daemon's
// user before stdio opens it: the daemon runs with umask 0 and the log
// holds every request's URL.  The name is taken once: detaching opens the
// log twice, and a second time stamp would leave the first file behind
// and the name the launcher announced wrong when a second passed between.
static void logf_open() {
    mkdir("log", 0755);
    if (!gl.log.fname[0]) {
        char ts[20];
        strtimestamp(ts, sizeof(ts));
        snprintf(gl.log.fname, sizeof(gl.log.fname), "log/hutchd-%s.log", ts);
    }
    htlog("logfile name %s", gl.log.fname);
    int fd = open(gl.log.fname, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) start_fail("fopen");
    close(fd);
    // freopen closes the earlier log stream (stderr itself) and keeps
    // descriptor 2.
    FILE* fp = freopen(gl.log.fname, "a", stderr);
    if (!fp) start_fail("fopen");
    gl.log.fp = fp;
    setvbuf(fp, nullptr, _IOLBF, 0);
}

// Points descriptor `fd` at /dev/null, so that no stray write can reach a
// client socket that would otherwise take the lowest free number.
static void devnull_on(int fd) {
    int nd = open("/dev/null", O_RDWR);
    if (nd >= 0 && nd != fd) {
        dup2(nd, fd);
        close(nd);
    }
}

// Closes every descriptor above 2 that the launcher left open, but the two
// the daemon made itself (keep_a < keep_b, both above 2): a pipe the daemon
// inherited would otherwise keep its reader waiting for as long as the
// daemon runs.
#ifdef SYS_close_range
static bool close_span(unsigned lo, unsigned hi) {
    return lo > hi || syscall(SYS_close_range, lo, hi, 0U) == 0;
}
#endif

static void close_inherited(int keep_a, int keep_b) {
#ifdef SYS_close_range
    if (close_span(3U, (unsigned)keep_a - 1) && close_span((unsigned)keep_a + 1, (unsigned)keep_b - 1) &&
        close_span((unsigned)keep_b + 1, ~0U))
        return;
#endif
    // Kernels without close_range: the descriptors actually open, else
    // every number up to the limit.
    if (DIR* d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (struct dirent* e = readdir(d)) {
            int64_t fd;
            if (tzl_int_from_text(&fd, e->d_name, 3, INT_MAX, 0) == TZL_OK && fd != self && fd != keep_a &&
                fd != keep_b)
                close((int)fd);
        }
        closedir(d);
        return;
    }
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); fd++)
        if (fd != keep_a && fd != keep_b) close((int)fd);
}

// Serving children and the client address each serves.  The accept loop
// fills a slot per fork, and frees it when it reaps the child after its
// wait, which an ended child interrupts (SIGCHLD is blocked in the daemon
// but there).
struct child_slot {
    pid_t pid;       // 0: free
    in_addr_t addr;  // client address, network order
};
static child_slot* child_tab;  // max_children slots
static int child_hw;           // slots [0, child_hw) have been used
static int nchild_alive;

// Frees the slot of pid; false when pid is no child of the table.
static bool child_reap(pid_t pid, in_addr_t* ret_addr) {
    for (int i = 0; i < child_hw; i++) {
        if (child_tab[i].pid == pid) {
            child_tab[i].pid = 0;
            nchild_alive--;
            *ret_addr = child_tab[i].addr;
            return true;
        }
    }
    return false;
}

// Only there to end the loop's wait: the loop reaps.
static void on_child_end(int) {}

// Only called below the cap: a free slot exists.
static void child_add(pid_t pid, in_addr_t addr) {
    int i = 0;
    while (i < child_hw && child_tab[i].pid != 0) i++;
    if (i == child_hw) child_hw++;
    child_tab[i] = {pid, addr};
    nchild_alive++;
}

static int children_of(in_addr_t addr) {
    int n = 0;
    for (int i = 0; i < child_hw; i++) n += child_tab[i].pid != 0 && child_tab[i].addr == addr;
    return n;
}

// Connections waiting for their address's turn.
static connq_t waitq;

// The child's copies of the held connections belong to the parent: kept
// open, they would keep those connections open after the parent let go.
static void close_held_in_child() {
    for (int i = 0; i < waitq.nheld; i++) close(waitq.held[i].fd);
}

static void addr_text(in_addr_t addr, char* buf, socklen_t bufsz) {
    struct in_addr a = {addr};
    if (!inet_ntop(AF_INET, &a, buf, bufsz)) snprintf(buf, bufsz, "?");
}

// The ways a connection ends before its request, as the reader reports
// them, with the step each is logged under.  A client can make any of
// them, and a 503, as fast as it opens connections; so the forking daemon
// logs them at most once a second per client address and kind (lograte.h),
// with the count of the rest.  Serving children are fresh processes that
// could keep no count: a child tells the daemon which way its connection
// ended by its exit status, EXIT_EARLY_END + the index here.
static const struct {
    const char* step;
    const char* err;
} early_ends[] = {
    {"htreq_readbuf", HTREQ_ERR_SELECT},  {"htreq_readbuf", HTREQ_ERR_TIMEOUT},
    {"htreq_readbuf", HTREQ_ERR_CLOSED},  {"htreq_readbuf", HTREQ_ERR_READ},
    {"htreq_readbuf", HTREQ_ERR_OVERFLOW}, {"htreq_parse", HTREQ_ERR_LINES},
    {"htreq_parse", HTREQ_ERR_REQLINE},   {"htreq_parse", HTREQ_ERR_HTTP10},
    {"htreq_parse", HTREQ_ERR_PROTO},     {"htreq_parse", HTREQ_ERR_HOST},
    {"htreq_parse", HTREQ_ERR_NOHOST},
};
enum {
    N_EARLY_END = sizeof early_ends / sizeof early_ends[0],
    EXIT_EARLY_END = 100,  // clear of 0, of 1 and of the sanitizers' statuses
    KIND_503 = N_EARLY_END,  // the lograte kinds: an early end's index, or this
};

// The index of the early end that err reports; -1 for any other result.
static int early_end_of(const char* err) {
    for (int k = 0; err && k < N_EARLY_END; k++)
        if (strcmp(err, early_ends[k].err) == 0) return k;
    return -1;
}

static_assert((int)KIND_503 < (int)LOGRATE_KINDS, "every kind has its count");

// The lines of addr, or (null) of the addresses beyond those the count
// keeps apart.
static void conn_log_line(const in_addr_t* addr, int kind, int64_t count, void*) {
    char a[INET_ADDRSTRLEN + 32];
    if (addr)
        addr_text(*addr, a, INET_ADDRSTRLEN);
    else
        snprintf(a, sizeof a, "other addresses (beyond %d counted apart)", LOGRATE_SLOTS);
    if (kind == KIND_503) {
        char times[32] = "";
        if (count > 1) snprintf(times, sizeof times, " (%lld times)", (long long)count);
        htlog("connection from %s refused with 503%s: %d connections already wait for their "
              "address's turn", a, times, HELD_MAX);
    } else if (count > 1) {
        htlog("%s failed: %s (%lld times from %s)", early_ends[kind].step, early_ends[kind].err,
              (long long)count, a);
    } else if (!addr) {
        htlog("%s failed: %s (from %s)", early_ends[kind].step, early_ends[kind].err, a);
    } else {
        htlog("%s failed: %s", early_ends[kind].step, early_ends[kind].err);
    }
}

static lograte_t conn_lines;

// Reaps every ended child, and counts the connections that ended before a
// request into the log.
static void reap_children() {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        in_addr_t addr;
        if (!child_reap(pid, &addr) || !WIFEXITED(status)) continue;
        int k = WEXITSTATUS(status) - EXIT_EARLY_END;
        if (k >= 0 && k < N_EARLY_END) lograte_note(&conn_lines, addr, k, now_ms());
    }
}

// The stop signals the forking daemon catches (those it was not started
// with ignored).  They are let in only while the loop waits, where the
// handler records which came; one that comes while the loop is busy stays
// pending, and the loop finds it there at its next turn.  No log line is
// written from a handler: the loop writes the held counts and then ends.
static sigset_t stop_set;
static volatile sig_atomic_t stop_caught;

static void on_stop_signal(int sig) { stop_caught = sig; }

static void catch_stop_signals() {
    tzl_catch_stop_signals(on_stop_signal);
    sigset_t all;
    tzl_stop_signals(&all);
    sigemptyset(&stop_set);
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigismember(&all, sig) == 1 && sigaction(sig, nullptr, &sa) == 0 &&
            sa.sa_handler == on_stop_signal)
            sigaddset(&stop_set, sig);
    }
}

// The stop signal that came, or 0.
static int stop_due() {
    if (stop_caught) return stop_caught;
    sigset_t pending;
    if (sigpending(&pending) != 0) return 0;
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&stop_set, sig) == 1 && sigismember(&pending, sig) == 1) return sig;
    return 0;
}

// Ends the daemon by sig, as the signal would have, once every count the
// log holds back is written, those of children that ended meanwhile
// included.  The daemon itself makes no temporary file: each serving child
// removes its own when the signal reaches it.  Children still serving go
// on, and one that ends before a request writes its own line then.
[[noreturn]] static void stop_by(int sig) {
    reap_children();
    lograte_flush_all(&conn_lines, now_ms());
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    _exit(1);  // not reached: the signal ends the process once let in
}

// Detaches from the launcher, which waits until the daemon is ready (or
// its start failed) and exits with the outcome: 0 only for a daemon that
// listens.  sock, the listening socket, stays open.
static void daemonize(int sock) {
    int lp[2];
    if (pipe2(lp, O_CLOEXEC) != 0) {
        perror("pipe");
        exit(1);
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid > 0) {
        close(lp[1]);
        launch_wait(lp[0]);
    }
    close(lp[0]);
    launch_fd = lp[1];
    umask(0);
    logf_open();
    if (setsid() < 0) start_fail("setsid");
    fflush(nullptr);
    close_inherited(sock < launch_fd ? sock : launch_fd, sock < launch_fd ? launch_fd : sock);
    close(0);
    close(1);
    close(2);
    devnull_on(0);
    devnull_on(1);
    logf_open();
    // An ended child interrupts the loop's wait, and the loop reaps it and
    // frees its place: that caps how many run.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_child_end;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    if (sigaction(SIGCHLD, &sa, nullptr) != 0 || sigprocmask(SIG_UNBLOCK, &chld, nullptr) != 0)
        start_fail("sigaction(SIGCHLD)");
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) start_fail("signal(SIGPIPE, SIG_IGN");
}

// One request's records: whatever way the request ends, an error goes out
// as the reply (when there is one to carry it) and the request is logged
// with its outcome (when it was read).
struct work_t {
    htrequest_t* request = nullptr;
    htreply_t* reply = nullptr;
    const char* err = nullptr;
    work_t() = default;
    work_t(const work_t&) = delete;
    work_t& operator=(const work_t&) = delete;
    ~work_t() {
        if (reply && err) htreply_error(reply, err);
        if (request) {
            htreply_log(reply, request->method, request->url, err);
            free(request);
        }
        free(reply);
    }
};

static const char* serve(work_t* w) {
    htrequest_t* request = w->request;
    if (request->framing_err) return request->framing_err;
    const char* m = request->method;
    if (strcmp(m, "POST") == 0) return do_post(request, w->reply);
    if (strcmp(m, "GET") == 0) return do_get(request, w->reply);
    if (strcmp(m, "PUT") == 0) return do_put(request, w->reply);
    if (strcmp(m, "DELETE") == 0) return do_delete(request, w->reply);
    return HT_ERR_404;
}

/* Serves the request on fd.  *refused: an error reply went out, so bytes
 * of the request may still be unread. */
static const char* do_work(int fd, bool* refused) {
    work_t w;
    *refused = false;
    ht_why_clear();
    if ((w.err = htreq_create(&w.request, fd))) return w.err;
    if ((w.err = htreply_create(&w.reply, w.request))) return w.err;
    w.err = serve(&w);
    // A client that went away was sent nothing and sends nothing more:
    // there is no reply to linger behind, and the error is its absence.
    if (w.reply->lost) return HT_LOG_LOST;
    *refused = w.err != nullptr;
    return w.err;
}

// A connection closed with bytes of its request still unread is reset by
// the kernel, and the reset can reach the client before it has read the
// reply: a client refused before its body was read would see a reset
// instead of why.  So the sending side is shut first and what the client
// still sends is read and dropped until it closes, within a small time and
// byte budget that bounds what a client can hold the process for.
static void linger_close(int fd) {
    if (shutdown(fd, SHUT_WR) == 0) {
        static char sink[1 << 16];
        const wait_limits_t lim = {now_ms() + LINGER_MS, DEADLINE_NONE, nullptr, nullptr, nullptr};
        for (long drained = 0; drained < LINGER_MAX_BYTES;) {
            if (deadline_wait(fd, POLLIN, &lim) != WAIT_READY) break;
            ssize_t n = read(fd, sink, sizeof sink);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            drained += n;
        }
    }
    close(fd);
}

// After a reply that went out whole the request was read whole: nothing to
// wait for.
static void finish_conn(int fd, bool refused) {
    if (refused)
        linger_close(fd);
    else
        close(fd);
}

// Failures of accept that concern one connection or a passing shortage;
// the daemon keeps serving after them.
static bool accept_error_is_transient(int e) {
    switch (e) {
    case EINTR: case EAGAIN: case ECONNABORTED: case EPROTO: case EPERM:
    case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET:
    case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
        return true;
    default:
        return false;
    }
}

static void pause_briefly() {
    struct timespec ts = {0, 100 * 1000 * 1000};
    nanosleep(&ts, nullptr);
}

// Accepts a connection; -1 (logged unless there was merely nothing to
// take) when none came, and the daemon ends on an error that is not
// transient.
static int accept_conn(int sock, in_addr_t* ret_addr) {
    struct sockaddr_in peer;
    socklen_t peerlen = sizeof(peer);
    // Close-on-exec: the connection belongs to this process alone, never
    // to the sampler a handler starts.
    int fd = accept4(sock, (struct sockaddr*)&peer, &peerlen, SOCK_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) return -1;
        htlog("ERROR: accept() failed - %s", strerror(e));
        if (!accept_error_is_transient(e)) exit(1);
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) pause_briefly();
        return -1;
    }
    *ret_addr = peer.sin_addr.s_addr;
    return fd;
}

// With -n: each connection served by the daemon itself, one at a time.
[[noreturn]] static void serve_in_turn(int sock) {
    for (;;) {
        in_addr_t addr = 0;
        int fd = accept_conn(sock, &addr);
        if (fd < 0) continue;
        bool refused;
        const char* err = do_work(fd, &refused);
        // One connection at a time, for debugging: every line is written.
        int k = early_end_of(err);
        if (k >= 0) conn_log_line(&addr, k, 1, nullptr);
        if (err) {
            const char* const shown[] = {err, nullptr};
            htlog_shown(shown, "ERROR: ");
        }
        finish_conn(fd, refused);
    }
}

// Forks the child that serves fd, and lets go of fd.  waitmask is the
// signal mask the child restores.
static void start_child(int sock, int fd, in_addr_t addr, const sigset_t* waitmask) {
    fflush(nullptr);
    const pid_t daemon_pid = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        // One client goes unanswered; the next fork may well succeed.
        htlog("ERROR: fork() failed - %s", strerror(errno));
        close(fd);
        pause_briefly();
        return;
    }
    if (pid == 0) {
        close(sock);
        close_held_in_child();
        signal(SIGCHLD, SIG_DFL);
        // Its own handlers first: the daemon's would only record the signal.
        tmpf_catch_signals();
        sigprocmask(SIG_SETMASK, waitmask, nullptr);
        bool refused;
        int k = early_end_of(do_work(fd, &refused));
        finish_conn(fd, refused);
        // A daemon that ended meanwhile (a restart) would never read the
        // status: the line is written here then.
        if (k >= 0 && getppid() != daemon_pid) conn_log_line(&addr, k, 1, nullptr);
        exit(k < 0 ? 0 : EXIT_EARLY_END + k);
    }
    child_add(pid, addr);
    close(fd);
}

static bool below_addr_cap(in_addr_t addr, void*) {
    return children_of(addr) < gl.conf.max_children_per_addr;
}

// Gives each free child to the next address in turn that has room, for
// its oldest waiting connection.
static void start_held(int sock, const sigset_t* waitmask) {
    while (waitq.nheld > 0 && nchild_alive < gl.conf.max_children) {
        in_addr_t addr;
        int fd = connq_next(&waitq, below_addr_cap, nullptr, &addr);
        if (fd < 0) return;  // every waiting address is at its cap
        start_child(sock, fd, addr, waitmask);
    }
}

// Answers 503 and closes.  The daemon never waits on the client: the reply
// is one write into an empty socket buffer, and one read takes what the
// client sent already (a request head fits), so that the close does not
// reset the connection before the client has read the reply.
static void refuse(int fd, in_addr_t addr) {
    lograte_note(&conn_lines, addr, KIND_503, now_ms());
    htreply_refuse(fd, HT_ERR_503);
    shutdown(fd, SHUT_WR);
    static char sink[HTREQ_MAXHEAD];
    (void)recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    close(fd);
}

// Queues a new connection for its address's turn; when the queue is full,
// this or another connection is refused.
static void hold(int fd, in_addr_t addr) {
    in_addr_t out_addr;
    int out = connq_hold(&waitq, fd, addr, &out_addr);
    if (out >= 0) refuse(out, out_addr);
}

// The forking daemon: a child per connection, at most max_children at
// once and max_children_per_addr per client address.  Every connection is
// accepted as it comes and waits in the daemon, not in the listen backlog,
// where it could not be told from the others and a full backlog would drop
// it: so the addresses that wait are known whenever a child is freed, the
// newest included.
[[noreturn]] static void serve_forked(int sock) {
    child_tab = (child_slot*)calloc((size_t)gl.conf.max_children, sizeof(child_slot));
    if (!child_tab) {
        htlog("ERROR: no memory for %d children", gl.conf.max_children);
        exit(1);
    }
    connq_init(&waitq, HELD_MAX);
    lograte_init(&conn_lines, LOGRATE_SLOTS, conn_log_line, nullptr);
    // A blocking accept could wait for a connection that was gone by the
    // time of the call, and meanwhile no ended child would be noticed.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    catch_stop_signals();
    sigset_t blocked, waitmask;
    tzl_stop_signals(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_BLOCK, &blocked, &waitmask);
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&blocked, sig) == 1) sigdelset(&waitmask, sig);
    for (;;) {
        if (int sig = stop_due()) stop_by(sig);
        reap_children();
        lograte_flush(&conn_lines, now_ms());
        // What the backlog holds takes part in the turns below; a bound on
        // the round keeps ended children noticed under a flood.
        for (int n = 0; n < LISTEN_BACKLOG; n++) {
            in_addr_t addr = 0;
            int fd = accept_conn(sock, &addr);
            if (fd < 0) break;
            hold(fd, addr);
        }
        start_held(sock, &waitmask);
        struct pollfd pfd = {sock, POLLIN, 0};
        // Until a count waiting in the log is due, at most.
        struct timespec ts, *until = nullptr;
        int64_t due = lograte_due(&conn_lines);
        if (due != INT64_MAX) {
            int64_t left = due - now_ms();
            if (left < 0) left = 0;
            ts = {(time_t)(left / 1000), (long)(left % 1000) * 1000000};
            until = &ts;
        }
        // The one place SIGCHLD and the stop signals are let in: an ended
        // child or a stop interrupts the wait.
        ppoll(&pfd, 1, until, &waitmask);
    }
}

// Made before detaching, so that a port in use (or any other reason not
// to listen) is reported on the terminal and by the exit status.
static int listen_socket() {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        htlog("ERROR: socket() failed - %s", strerror(errno));
        exit(1);
    }
    int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)gl.conf.port);
    if (bind(sock, (struct sockaddr*)&addr, sizeof(addr)) < 0) {
        htlog("ERROR: bind() failed on port %d - %s", gl.conf.port, strerror(errno));
        exit(1);
    }
    if (listen(sock, LISTEN_BACKLOG) < 0) {
        htlog("ERROR: listen() failed - %s", strerror(errno));
        exit(1);
    }
    return sock;
}

[[noreturn]] static void main_loop(int sock) {
    if (gl.donotfork) serve_in_turn(sock);
    serve_forked(sock);
}

int main(int argc, char** argv) {
    gl.progname = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "hutchd";
    parse_arg(argc, argv);
    if (chdir(gl.datadir) != 0) {
        htlog("ERROR: cannot chdir to '%s' - %s", gl.datadir, strerror(errno));
        exit(1);
    }
    parse_conf();
    mkdir_or_exit("./base");
    mkdir_or_exit("./tmp");
    int sock = listen_socket();
    if (!gl.donotfork) {
        daemonize(sock);
    } else {
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            // A client that hangs up mid-reply must not end a foreground server either.
            perror("signal(SIGPIPE, SIG_IGN");
            exit(1);
        }
        // This process serves the requests itself: a stop removes its temporaries.
        tmpf_catch_signals();
    }
    // Before the first request: files of earlier runs whose owner is gone.
    tmpf_sweep();
    launch_done();
    main_loop(sock);
}
