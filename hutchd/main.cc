// hutchd: start-up, detaching, logging, the accept-and-fork loop and the
// per-connection driver.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "body.h"
#include "get.h"
#include "hterr.h"
#include "hutchd.h"
#include "post.h"
#include "tmpfiles.h"
#include "tzl.h"
#include "updel.h"
#include "vppath.h"

#define HUTCHD_BUILD_ID "hutchd-1.0"
#define HUTCHD_BUILD_DATE __DATE__

// Room for a burst of a few hundred connections while every serving child
// is busy or the daemon is between two accepts.
#define LISTEN_BACKLOG 512

[[noreturn]] static void usage(const char* msg) {
    if (msg) fprintf(stderr, "%s\n", msg);
    fprintf(stderr, "Usage: %s [-hn] -D datadir\n\n", gl.progname);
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

[[noreturn]] static void bad_conf_value(const conf_t* c) {
    fprintf(stderr, "ERROR: invalid value in config file for key %s on line %d\n", c->key,
            c->lineno);
    exit(1);
}

static void unknown_conf_value(const conf_t* c) {
    fprintf(stderr, "WARNING: unknown key (%s) in config file on line %d ... ignored.\n", c->key,
            c->lineno);
}

// The limits take plain decimal digits only: a sign, a base prefix or a
// unit would only hide a typo in a value that bounds the daemon's resources.
// The ceiling keeps seconds in milliseconds within 64 bits and counts in int.
static int conf_positive(const conf_t* c) {
    int64_t n;
    if (!c->value || tzl_int_from_text(&n, c->value, 1, INT_MAX, 0) != TZL_OK) bad_conf_value(c);
    return (int)n;
}

static void parse_conf() {
    int r = conf_load(&gl.conf.lst, "hutchd.conf");
    if (r != 0) {
        fprintf(stderr, "ERROR: cannot load %s/hutchd.conf - %s\n", gl.datadir, strerror(r));
        exit(1);
    }
    for (const conf_t* c = gl.conf.lst; c; c = c->next) {
        if (strcmp(c->key, "port") == 0) {
            // A TCP port is 16 bits: a larger value would silently listen
            // elsewhere, and so would a number with text after it.
            int64_t v;
            if (!c->value || tzl_int_from_text(&v, c->value, 1, 65535, TZL_NUM_HEX) != TZL_OK)
                bad_conf_value(c);
            gl.conf.port = (int)v;
        } else if (strcmp(c->key, "max_children") == 0) {
            gl.conf.max_children = conf_positive(c);
        } else if (strcmp(c->key, "body_timeout") == 0) {
            gl.conf.body_timeout = conf_positive(c);
        } else if (strcmp(c->key, "send_timeout") == 0) {
            gl.conf.send_timeout = conf_positive(c);
        } else {
            unknown_conf_value(c);
        }
    }
}

static void mkdir_base() {
    if (!dir_exists("./base") && !dir_create("./base", 0700)) {
        fprintf(stderr, "cannot create dir %s\n", "./base");
        exit(1);
    }
}

static void mkdir_tmp() {
    if (!dir_exists("./tmp") && !dir_create("./tmp", 0700)) {
        fprintf(stderr, "cannot create dir %s\n", "./tmp");
        exit(1);
    }
}

static void strtimestamp(char* buf, size_t bufsz) {
    time_t now = time(nullptr);
    struct tm tm;
    if (!localtime_r(&now, &tm)) memset(&tm, 0, sizeof(tm));
    if (strftime(buf, bufsz, "%Y-%m-%d_%H%M%S", &tm) == 0 && bufsz > 0) buf[0] = '\0';
}

// Opens the log file as stderr.  The file is made private to the daemon's
// user before stdio opens it: the daemon runs with umask 0 and the log
// holds every request's URL.
static void logf_open() {
    mkdir("log", 0755);
    char ts[20];
    strtimestamp(ts, sizeof(ts));
    snprintf(gl.log.fname, sizeof(gl.log.fname), "log/hutchd-%s.log", ts);
    fprintf(stderr, "logfile name %s\n", gl.log.fname);
    int fd = open(gl.log.fname, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        perror("fopen");
        exit(1);
    }
    close(fd);
    // freopen closes the earlier log stream (stderr itself) and keeps
    // descriptor 2.
    FILE* fp = freopen(gl.log.fname, "a", stderr);
    if (!fp) {
        perror("fopen");
        exit(1);
    }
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

// Closes every descriptor above 2 that the launcher left open: a pipe the
// daemon inherited would otherwise keep its reader waiting for as long as
// the daemon runs.
static void close_inherited() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    // Kernels without close_range: the descriptors actually open, else
    // every number up to the limit.
    if (DIR* d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (struct dirent* e = readdir(d)) {
            int64_t fd;
            if (tzl_int_from_text(&fd, e->d_name, 3, INT_MAX, 0) == TZL_OK && fd != self)
                close((int)fd);
        }
        closedir(d);
        return;
    }
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); fd++) close((int)fd);
}

// Serving children: started by the accept loop, ended as counted by the
// SIGCHLD handler, which also reaps them.  Both only grow; their
// difference is the number alive.
static unsigned nchild_started;
static std::atomic<unsigned> nchild_ended;

static void on_child_end(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) nchild_ended++;
    errno = saved;
}

static int nchild_alive() {
    return (int)(nchild_started - nchild_ended.load());
}

// At the cap the daemon stops accepting until a child ends: new
// connections wait in the listen backlog instead of each getting a process.
static void wait_for_room() {
    if (nchild_alive() < gl.conf.max_children) return;
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    sigdelset(&old, SIGCHLD);
    while (nchild_alive() >= gl.conf.max_children) sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

static void daemonize() {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid > 0) exit(0);
    umask(0);
    logf_open();
    if (setsid() < 0) {
        perror("setsid");
        exit(1);
    }
    fflush(nullptr);
    close_inherited();
    close(0);
    close(1);
    close(2);
    devnull_on(0);
    devnull_on(1);
    logf_open();
    // Children are reaped and counted as they end, which caps how many run.
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_child_end;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    if (sigaction(SIGCHLD, &sa, nullptr) != 0 || sigprocmask(SIG_UNBLOCK, &chld, nullptr) != 0) {
        perror("sigaction(SIGCHLD)");
        exit(1);
    }
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        perror("signal(SIGPIPE, SIG_IGN");
        exit(1);
    }
}

/* Writes s with every control byte (below 0x20, and 0x7f) as \xHH: what a
 * client sends must not start a line of its own in the log, nor reach a
 * terminal that shows the log as a command. */
static void log_escaped(const char* s) {
    for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
        if (*p < 0x20 || *p == 0x7f)
            fprintf(stderr, "\\x%02x", *p);
        else
            fputc(*p, stderr);
    }
}

static const char* do_work_cleanup(const char* err, htrequest_t* request, htreply_t* reply) {
    if (reply) {
        if (err) htreply_error(reply, err);
        free(reply);
    }
    if (request) {
        log_escaped(request->method);
        fputc(' ', stderr);
        log_escaped(request->url);
        fprintf(stderr, " -> %s\n", err ? err : "200 OK");
        free(request);
    }
    return err;
}

static const char* do_work(int fd) {
    htrequest_t* request = nullptr;
    htreply_t* reply = nullptr;
    const char* err = htreq_create(&request, fd);
    if (err) return do_work_cleanup(err, nullptr, nullptr);
    body_begin(request);
    if ((err = htreply_create(&reply, request))) return do_work_cleanup(err, request, nullptr);
    const char* m = request->method;
    if (strcmp(m, "POST") == 0)
        err = do_post(request, reply);
    else if (strcmp(m, "GET") == 0)
        err = do_get(request, reply);
    else if (strcmp(m, "PUT") == 0)
        err = do_put(request, reply);
    else if (strcmp(m, "DELETE") == 0)
        err = do_delete(request, reply);
    else
        err = HT_ERR_404;
    return do_work_cleanup(err, request, reply);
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

[[noreturn]] static void main_loop() {
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        fprintf(stderr, "ERROR: socket() failed - %s\n", strerror(errno));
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
        fprintf(stderr, "ERROR: bind() failed - %s\n", strerror(errno));
        exit(1);
    }
    if (listen(sock, LISTEN_BACKLOG) < 0) {
        fprintf(stderr, "ERROR: listen() failed - %s\n", strerror(errno));
        exit(1);
    }
    for (;;) {
        if (!gl.donotfork) wait_for_room();
        struct sockaddr_in peer;
        socklen_t peerlen = sizeof(peer);
        // Close-on-exec: the connection belongs to this process alone, never
        // to a shell command a handler starts.
        int fd = accept4(sock, (struct sockaddr*)&peer, &peerlen, SOCK_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (e == EINTR) continue;
            fprintf(stderr, "ERROR: accept() failed - %s\n", strerror(e));
            if (!accept_error_is_transient(e)) exit(1);
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) pause_briefly();
            continue;
        }
        // A client that stops reading its reply makes a write wait this
        // long at most (htreply.cc then drops the connection).
        struct timeval sndto = {gl.conf.send_timeout, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sndto, sizeof(sndto));
        if (gl.donotfork) {
            const char* err = do_work(fd);
            if (err) fprintf(stderr, "ERROR: %s\n", err);
            close(fd);
            continue;
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            // One client goes unanswered; the next fork may well succeed.
            fprintf(stderr, "ERROR: fork() failed - %s\n", strerror(errno));
            close(fd);
            pause_briefly();
            continue;
        }
        if (pid == 0) {
            close(sock);
            signal(SIGCHLD, SIG_DFL);
            tmpf_catch_signals();
            do_work(fd);
            exit(0);
        }
        nchild_started++;
        close(fd);
    }
}

int main(int argc, char** argv) {
    gl.progname = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "hutchd";
    parse_arg(argc, argv);
    if (chdir(gl.datadir) != 0) {
        fprintf(stderr, "ERROR: cannot chdir to '%s' - %s\n", gl.datadir, strerror(errno));
        exit(1);
    }
    parse_conf();
    mkdir_base();
    mkdir_tmp();
    if (!gl.donotfork) {
        daemonize();
    } else {
        if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
            // A client that hangs up mid-reply must not end a foreground server either.
            perror("signal(SIGPIPE, SIG_IGN");
            exit(1);
        }
        // This process serves the requests itself: a stop removes its temporaries.
        tmpf_catch_signals();
    }
    // Before the first request, so only files of earlier runs are taken.
    tmpf_sweep();
    main_loop();
}
