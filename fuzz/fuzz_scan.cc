// Opens a mutated tazel file, fetches every row group as stored and
// decompressed, checks every decompressed page, then walks the scan loop
// under predicates and a fragment, then verifies it; nothing may crash or
// read out of bounds.  Then the same file with every hash made to match
// again is verified, so that the checks behind the hashes see the mutated
// records and chunks; a file that passes must let every column be required
// by name, fetch and pass the page check throughout.
//
// The input is a 32-byte plan followed by the file.  The plan chooses what
// the scan asks, so that every operator, in-list, literal and fragment is
// tried against every column type of the files that open (taking them from
// the file's own bytes would only ever give the magics):
//
//   0      op      0: no predicate, else operator 1 + (op - 1) % 9
//   1      col     column of the predicate, modulo the column count
//   2      nfrag   fragment count nfrag % 5; 0: no fragment
//   3      fragid  fragment id, modulo nfrag + 1 (so also one out of range)
//   4      narg    literals of an in-list, narg % 5
//   5      flags   bit 0: fetch decompressed; bit 1: a second predicate;
//                  bit 2: located fetches (their places checked) instead
//   6      op2     operator of the second predicate, as op
//   7      col2    its column, as col
//   8..31  lit     literal bytes: literal k is the 16 bytes at lit + 2k;
//                  a text is those bytes up to a NUL, a byte string their
//                  first lit[k] % 17 bytes
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "scan_fixture.h"
#include "tzl.h"

using scanfx::fetch_every_rowgroup;

namespace {

enum { PLAN_SZ = 32, LIT_OFF = 8, MAX_IN = 4, LIT_SZ = 16 };

struct Literals {
    tzl_datum_t v[MAX_IN];
    char text[MAX_IN][LIT_SZ + 1];
};

// Literals for a column of stored type stype from the plan's bytes.
void make_literals(Literals* l, const uint8_t* plan, int stype) {
    memset(l, 0, sizeof *l);
    for (int k = 0; k < MAX_IN; k++) {
        const uint8_t* src = plan + LIT_OFF + 2 * k;
        memcpy(&l->v[k], src, LIT_SZ);
        memcpy(l->text[k], src, LIT_SZ);
        if (stype == TZL_TYP_CSTR) l->v[k].t = l->text[k];
        if (stype == TZL_TYP_BYTEA) {
            l->v[k].a.ptr = l->text[k];
            l->v[k].a.len = src[0] % (LIT_SZ + 1);
        }
    }
}

void add_predicate(tzl_scan_t* sc, const tzl_coldef_t* cd, int ncol, uint8_t opb, uint8_t colb,
                   const uint8_t* plan) {
    if (opb == 0) return;
    int op = 1 + (opb - 1) % 9;
    const tzl_coldef_t* c = &cd[colb % ncol];
    // The library takes a name for the first column of that name: its
    // type is the one the literals must have.
    while (strcmp(cd->name, c->name) != 0) cd++;
    c = cd;
    Literals l;
    make_literals(&l, plan, TZL_TYP_STORED(c->typ));
    int narg = op == TZL_OP_IN ? plan[4] % (MAX_IN + 1) : op >= TZL_OP_ISNULL ? 0 : 1;
    (void)tzl_scan_add_lens(sc, c->name, op, narg, l.v);
}

// Makes every chunk hash whose record points inside the data, and the
// footer hash, match the bytes again.  False when no footer can be found.
bool rehash(std::string& b) {
    const int64_t end = (int64_t)b.size() - TRAILER_SZ;
    if (end < TZL_MAGIC_HEAD_SZ) return false;
    trailer_t tr;
    trailer_decode(&tr, b.data() + end);
    if (tr.footer_size < SCHEMA_DESC_SZ || tr.footer_size > end) return false;
    const int64_t f = end - tr.footer_size;
    schema_desc_t h;
    schema_desc_decode(&h, b.data() + f);
    if (h.ncol < 0 || h.nrowgroup < 0 || h.coldefsz < 0 || h.colstatsz < 0) return false;
    const int64_t base = f + SCHEMA_DESC_SZ + (int64_t)h.coldefsz + h.colstatsz;
    const int64_t rgsz = rowgroup_record_size(h.ncol);
    for (int64_t g = 0; g < h.nrowgroup && base + rgsz <= end - g * rgsz; g++) {
        for (int64_t c = 0; c < h.ncol; c++) {
            char* rec = &b[(size_t)(base + g * rgsz + colmeta_offset(c))];
            colmeta_t m;
            colmeta_decode(&m, rec);
            if (m.file_offset < 0 || m.zbyte < 0 || m.file_offset > f || m.zbyte > f - m.file_offset) continue;
            m.hash = (int32_t)XXH32(b.data() + m.file_offset, (size_t)m.zbyte, 0);
            colmeta_encode(rec, &m);
        }
    }
    tr.footer_hash = XXH32(b.data() + f, (size_t)tr.footer_size, 0);
    trailer_encode(&b[(size_t)end], &tr);
    return true;
}

// A verified file gives every reader exactly what its records say: each
// row group fetches, decompressed, and each page passes the page check.
void expect_readable(const char* path) {
    tzl_scan_t* sc = nullptr;
    if (tzl_scan_open(&sc, path) != TZL_OK) abort();
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    tzl_scan_coldef(&ncol, &cd, sc);
    // names are unique in a file that passed: every column can be asked for
    for (int c = 0; c < ncol; c++)
        if (tzl_scan_add_required(sc, cd[c].name) != TZL_OK) abort();
    for (int64_t rg = 0; tzl_scan_get_rowgroup_size(sc, rg) >= 0; rg++) {
        int n;
        tzl_page_t** pg;
        if (tzl_scan_rowgroup(sc, rg, &n, &pg, true) != TZL_OK) abort();
        for (int k = 0; k < n; k++)
            if (tzl_page_check(pg[k]) != TZL_OK) abort();
    }
    tzl_scan_close(sc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = -1;
    static std::string path;
    if (fd < 0) {
        fd = memfd_create("fuzz_scan", 0);
        if (fd < 0) return 0;
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    if (size < PLAN_SZ) return 0;
    const uint8_t* plan = data;
    data += PLAN_SZ;
    size -= PLAN_SZ;
    if (ftruncate(fd, 0) != 0) return 0;
    if (size && pwrite(fd, data, size, 0) != (ssize_t)size) return 0;

    tzl_scan_t* sc = nullptr;
    if (tzl_scan_open(&sc, path.c_str()) != TZL_OK) return 0;
    fetch_every_rowgroup(sc);
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    tzl_scan_coldef(&ncol, &cd, sc);
    if (ncol > 0) {
        add_predicate(sc, cd, ncol, plan[0], plan[1], plan);
        if (plan[5] & 2) add_predicate(sc, cd, ncol, plan[6], plan[7], plan);
        int nfrag = plan[2] % 5;
        if (nfrag) (void)tzl_scan_add_fragment(sc, plan[3] % (nfrag + 1), nfrag);
        bool unz = plan[5] & 1;
        int n;
        tzl_page_t** pg;
        tzl_chunkloc_t* loc;
        if (plan[5] & 4) {
            // a located fetch hands out places that a sender trusts: every
            // one must lie inside the file
            while (tzl_scan_next_located(sc, &n, &pg, &loc) == TZL_OK)
                for (int k = 0; k < n; k++)
                    if (loc[k].offset < 0 || pg[k]->zbyte < 0 || loc[k].offset > (int64_t)size ||
                        pg[k]->zbyte > (int64_t)size - loc[k].offset)
                        abort();
        }
        while (!(plan[5] & 4) && tzl_scan_next(sc, &n, &pg, unz) == TZL_OK) {
            for (int k = 0; unz && k < n; k++) (void)tzl_page_check(pg[k]);
        }
    }
    tzl_scan_close(sc);

    tzl_filestat_t fs;
    (void)tzl_filestat(&fs, path.c_str());
    int32_t h;
    (void)tzl_get_hash(&h, path.c_str());
    (void)tzl_verify(path.c_str());

    std::string forged((const char*)data, size);
    if (!rehash(forged) || ftruncate(fd, 0) != 0 ||
        pwrite(fd, forged.data(), forged.size(), 0) != (ssize_t)forged.size())
        return 0;
    if (tzl_verify(path.c_str()) == TZL_OK) expect_readable(path.c_str());
    return 0;
}
