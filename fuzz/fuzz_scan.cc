// Opens a mutated tazel file, fetches every row group as stored and
// decompressed, checks every decompressed page and walks the scan loop with
// a predicate, then verifies its hashes; nothing may crash or read out of
// bounds.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "scan_fixture.h"
#include "tzl.h"

using scanfx::fetch_every_rowgroup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create("fuzz_scan", 0);
        if (fd < 0) return 0;
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (ftruncate(fd, 0) != 0) return 0;
    if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return 0;

    tzl_scan_t* sc = nullptr;
    if (tzl_scan_open(&sc, path.c_str()) != TZL_OK) return 0;
    fetch_every_rowgroup(sc);
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    tzl_scan_coldef(&ncol, &cd, sc);

    // A predicate on the first column whose literal comes from the input.
    if (ncol > 0) {
        tzl_datum_t v[2];
        memset(v, 0, sizeof v);
        memcpy(v, data, size < 32 ? size : 32);
        int stored = TZL_TYP_STORED(cd[0].typ);
        if (stored == TZL_TYP_CSTR) v[0].t = v[1].t = "m";
        if (stored == TZL_TYP_BYTEA) {
            v[0].a.ptr = v[1].a.ptr = "m";
            v[0].a.len = v[1].a.len = 1;
        }
        int op = size ? 1 + data[size - 1] % 9 : 1;
        int narg = op == TZL_OP_IN ? 2 : op >= TZL_OP_ISNULL ? 0 : 1;
        tzl_scan_add_lens(sc, cd[0].name, op, narg, v);
        if (size > 1) tzl_scan_add_fragment(sc, data[size - 2] % 3, 3);
        int n;
        tzl_page_t** pg;
        while (tzl_scan_next(sc, &n, &pg, true) == TZL_OK) {
            for (int k = 0; k < n; k++) (void)tzl_page_check(pg[k]);
        }
    }
    tzl_scan_close(sc);

    tzl_filestat_t fs;
    (void)tzl_filestat(&fs, path.c_str());
    int32_t h;
    (void)tzl_get_hash(&h, path.c_str());
    (void)tzl_verify(path.c_str());
    return 0;
}
