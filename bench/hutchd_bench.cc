// Daemon stream benchmarks: a full scan of a large entity streamed by
// hutchd to a client on loopback, beside reading the same file straight
// from the page cache; and N concurrent readers, each scanning its own
// fragment of the row groups (compare the aggregate rate of 8 threads with
// that of 1); and uploads of the same file under a tazel name, which is
// checked whole against its records (tzl_verify), beside an upload under
// another name, stored unchecked (both are flushed to disk before the
// reply), with the check alone beside them.
//
// The entity is one file of TZL_BENCH_RG row groups (default 8) of
// 1,048,576 rows: id int64 (sequential, compresses), v double and r int64
// (random, stored raw), about 24 MB a row group.  hutchd is started from
// the directory of this program, detached, in a temporary data directory,
// and stopped at the end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "tzl.h"

namespace {

struct Env {
    std::string datadir;
    std::string file;
    int port = 0;
    int64_t filesize = 0;
};

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return std::string(buf, strrchr(buf, '/') - buf);
}

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

int connect_port(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

void die(const char* what) {
    fprintf(stderr, "hutchd_bench: %s\n", what);
    exit(1);
}

void write_entity(const std::string& path, int nrg) {
    tzl_t* w;
    if (tzl_create(&w, path.c_str()) || tzl_create_column(w, "id", TZL_TYP_INT64, false, false) ||
        tzl_create_column(w, "v", TZL_TYP_DOUBLE, false, false) ||
        tzl_create_column(w, "r", TZL_TYP_INT64, false, false))
        die("cannot write the entity");
    std::mt19937_64 rng(7);
    tzl_datum_t d[3];
    bool isnull[3] = {false, false, false};
    for (int64_t i = 0; i < (int64_t)nrg * TZL_ROWGROUP_MAXNROW; i++) {
        memset(d, 0, sizeof d);
        d[0].I = i;
        d[1].F = (double)(rng() >> 11) / 9007199254740992.0;
        d[2].I = (int64_t)rng();
        if (tzl_append(w, 3, d, isnull)) die("tzl_append failed");
    }
    if (tzl_close(w)) die("tzl_close failed");
}

// The daemon's pid: the one process whose working directory is ours.
pid_t find_daemon(const std::string& datadir) {
    DIR* dir = opendir("/proc");
    pid_t found = 0;
    while (dirent* e = readdir(dir)) {
        char link[300], buf[PATH_MAX];
        snprintf(link, sizeof link, "/proc/%s/cwd", e->d_name);
        ssize_t n = readlink(link, buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = 0;
        if (datadir == buf) found = (pid_t)atoi(e->d_name);
    }
    closedir(dir);
    return found;
}

Env& env() {
    static Env* e = [] {
        Env* e = new Env;
        char tmpl[] = "/tmp/hutchd-bench-XXXXXX";
        if (!mkdtemp(tmpl)) die("mkdtemp");
        char real[PATH_MAX];
        if (!realpath(tmpl, real)) die("realpath");
        e->datadir = real;
        e->port = free_port();
        FILE* f = fopen((e->datadir + "/hutchd.conf").c_str(), "w");
        fprintf(f, "port = %d\n", e->port);
        fclose(f);
        std::string ent = e->datadir + "/base/db/s/e";
        for (const char* p : {"/base", "/base/db", "/base/db/s", "/base/db/s/e"})
            mkdir((e->datadir + p).c_str(), 0700);
        e->file = ent + "/big.tzl";
        int nrg = 8;
        if (const char* s = getenv("TZL_BENCH_RG")) nrg = atoi(s);
        write_entity(e->file, nrg);
        struct stat st;
        stat(e->file.c_str(), &st);
        e->filesize = st.st_size;

        std::string exe = self_dir() + "/hutchd";
        pid_t pid = fork();
        if (pid == 0) {
            execl(exe.c_str(), exe.c_str(), "-D", e->datadir.c_str(), (char*)nullptr);
            _exit(127);
        }
        int status;
        waitpid(pid, &status, 0);  // the launcher exits once the daemon detached
        for (int i = 0; i < 200; i++) {
            int s = connect_port(e->port);
            if (s >= 0) {
                close(s);
                break;
            }
            usleep(50000);
        }
        atexit([] {
            Env& e = env();
            if (pid_t d = find_daemon(e.datadir)) kill(d, SIGTERM);
            std::string cmd = "rm -rf '" + e.datadir + "'";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", e.datadir.c_str());
        });
        return e;
    }();
    return *e;
}

// POSTs body and reads the whole reply; returns its size, or -1 when the
// stream did not end with the last chunk.
int64_t scan(const std::string& body) {
    Env& e = env();
    int s = connect_port(e.port);
    if (s < 0) return -1;
    char head[256];
    int n = snprintf(head, sizeof head,
                     "POST /v1/db/s/e HTTP/1.1\r\nHost: localhost\r\nContent-Length: %zu\r\n\r\n",
                     body.size());
    std::string req = std::string(head, (size_t)n) + body;
    if (write(s, req.data(), req.size()) != (ssize_t)req.size()) {
        close(s);
        return -1;
    }
    static thread_local char buf[1 << 20];
    int64_t total = 0;
    char tail[5] = {0};
    for (;;) {
        ssize_t r = read(s, buf, sizeof buf);
        if (r <= 0) break;
        total += r;
        if (r >= 5) memcpy(tail, buf + r - 5, 5);
        else {  // keep the last five bytes across reads
            memmove(tail, tail + r, (size_t)(5 - r));
            memcpy(tail + 5 - r, buf, (size_t)r);
        }
    }
    close(s);
    return memcmp(tail, "0\r\n\r\n", 5) == 0 ? total : -1;
}

// PUTs the entity's file as partition name; true on "200 OK".
bool upload(const char* name) {
    Env& e = env();
    int s = connect_port(e.port);
    if (s < 0) return false;
    char head[256];
    int n = snprintf(head, sizeof head,
                     "PUT /v1/db/s/up/%s HTTP/1.1\r\nHost: localhost\r\nContent-Length: %lld\r\n\r\n",
                     name, (long long)e.filesize);
    bool ok = write(s, head, (size_t)n) == n;
    int fd = open(e.file.c_str(), O_RDONLY);
    off_t off = 0;
    while (ok && off < e.filesize) {
        ssize_t w = sendfile(s, fd, &off, (size_t)(e.filesize - off));
        if (w <= 0) ok = false;
    }
    close(fd);
    char reply[512];
    ssize_t got = ok ? read(s, reply, sizeof reply - 1) : -1;
    close(s);
    return got > 0 && strncmp(reply, "HTTP/1.1 200 OK\r\n", 17) == 0;
}

// Arg 1: a tazel name (verified); 0: stored unchecked.
void BM_DaemonUpload(benchmark::State& state) {
    Env& e = env();
    const char* name = state.range(0) ? "up.tzl" : "up.bin";
    state.SetLabel(name);
    for (auto _ : state) {
        if (!upload(name)) {
            state.SkipWithError("upload failed");
            break;
        }
        state.SetBytesProcessed(state.bytes_processed() + e.filesize);
    }
}
BENCHMARK(BM_DaemonUpload)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify(benchmark::State& state) {
    Env& e = env();
    for (auto _ : state) {
        if (tzl_verify(e.file.c_str()) != TZL_OK) {
            state.SkipWithError("verify failed");
            break;
        }
        state.SetBytesProcessed(state.bytes_processed() + e.filesize);
    }
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileRead(benchmark::State& state) {
    Env& e = env();
    static char buf[1 << 20];
    for (auto _ : state) {
        int fd = open(e.file.c_str(), O_RDONLY);
        int64_t total = 0;
        for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) total += r;
        close(fd);
        benchmark::DoNotOptimize(total);
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DaemonFullScan(benchmark::State& state) {
    env();
    for (auto _ : state) {
        int64_t n = scan("{\"column\": [\"id\", \"v\", \"r\"]}");
        if (n < 0) {
            state.SkipWithError("incomplete stream");
            break;
        }
        state.SetBytesProcessed(state.bytes_processed() + n);
    }
}
BENCHMARK(BM_DaemonFullScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each thread reads fragment thread_index of threads.
void BM_DaemonFragments(benchmark::State& state) {
    env();
    std::string body = "{\"column\": [\"id\", \"v\", \"r\"], \"fragment\": [" +
                       std::to_string(state.thread_index()) + ", " +
                       std::to_string(state.threads()) + "]}";
    for (auto _ : state) {
        int64_t n = scan(body);
        if (n < 0) {
            state.SkipWithError("incomplete stream");
            break;
        }
        state.SetBytesProcessed(state.bytes_processed() + n);
    }
}
BENCHMARK(BM_DaemonFragments)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
