// A split directory built from the input: its meta.tzlx and column files
// are opened, every row group fetched as stored and decompressed, the
// scan loop walked, its statistics and checksum read, and the directory
// split again (which must refuse it) as must a split of its meta.tzlx
// taken for a data file, whose chunk offsets point into other files.
//
// Input: one byte n (n % (MAX_COLFILES + 1) column files), n little-endian
// 16-bit lengths, the column files 0.tzlx .. (n-1).tzlx back to back (cut
// short where the input ends), and the rest of the input as meta.tzlx.
#include <ftw.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scan_fixture.h"
#include "tzl.h"

using scanfx::fetch_every_rowgroup;

namespace {

enum { MAX_COLFILES = 16 };

std::string g_top, g_dir, g_out;

bool put(const std::string& path, const uint8_t* p, size_t n) {
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = n == 0 || fwrite(p, 1, n, fp) == n;
    return fclose(fp) == 0 && ok;
}

int remove_one(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }

void remove_dirs() { nftw(g_top.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS); }

void make_dirs() {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char tmpl[64];
    snprintf(tmpl, sizeof tmpl, "%s/fuzz_split.XXXXXX", base);
    if (!mkdtemp(tmpl)) abort();
    g_top = tmpl;
    g_dir = g_top + "/in";
    g_out = g_top + "/out";
    if (mkdir(g_dir.c_str(), 0700) != 0) abort();
    atexit(remove_dirs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty()) make_dirs();
    if (size < 1) return 0;
    size_t nfile = data[0] % (MAX_COLFILES + 1);
    size_t at = 1;
    if (size - at < 2 * nfile) return 0;
    size_t len[MAX_COLFILES];
    for (size_t k = 0; k < nfile; k++) len[k] = data[at + 2 * k] | (size_t)data[at + 2 * k + 1] << 8;
    at += 2 * nfile;
    for (size_t k = 0; k < MAX_COLFILES; k++) {
        std::string p = g_dir + "/" + std::to_string(k) + ".tzlx";
        if (k >= nfile) {
            unlink(p.c_str());
            continue;
        }
        size_t n = len[k] < size - at ? len[k] : size - at;
        if (!put(p, data + at, n)) return 0;
        at += n;
    }
    std::string meta = g_dir + "/meta.tzlx";
    if (!put(meta, data + at, size - at)) return 0;

    tzl_scan_t* sc = nullptr;
    if (tzl_scan_open(&sc, g_dir.c_str()) == TZL_OK) {
        fetch_every_rowgroup(sc);
        tzl_scan_close(sc);
    }
    sc = nullptr;
    if (tzl_scan_open(&sc, g_dir.c_str()) == TZL_OK) {
        int ncol = 0;
        const tzl_coldef_t* cd = nullptr;
        tzl_scan_coldef(&ncol, &cd, sc);
        // Every other column, so that column files stay unopened too.
        for (int c = 0; c < ncol; c += 2) tzl_scan_add_required(sc, cd[c].name);
        int n;
        tzl_page_t** pg;
        while (tzl_scan_next(sc, &n, &pg, true) == TZL_OK) {
            for (int k = 0; k < n; k++) (void)tzl_page_check(pg[k]);
        }
        tzl_scan_close(sc);
    }
    tzl_filestat_t fs;
    (void)tzl_filestat(&fs, g_dir.c_str());
    int32_t h;
    (void)tzl_get_hash(&h, g_dir.c_str());
    if (tzlx_split(g_out.c_str(), g_dir.c_str()) == TZL_OK) abort();
    (void)tzlx_split(g_out.c_str(), meta.c_str());
    return 0;
}
