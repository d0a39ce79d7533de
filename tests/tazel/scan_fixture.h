// scan_fixture.h: tazel files built byte by byte for the scanner's tests,
// so that every field (also a wrong one) can be chosen freely, and small
// file and scan helpers.
#ifndef SCAN_FIXTURE_H
#define SCAN_FIXTURE_H

#include <fcntl.h>
#include <lz4.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <optional>
#include <string>
#include <vector>

#include "tempdir.h"
#include "tzl.h"
#include "tzl_coding.h"

namespace scanfx {

// One chunk as it goes into a file: its uncompressed image and statistics.
struct Chunk {
    std::string image;   // values, then the null bitmap
    int32_t nrow = 0;
    int32_t nnull = 0;
    int32_t nmapoff = 0;
    bool compress = false;  // store as an LZ4 block
    bool hasminmax = false;
    tzl_datum_t minval{};
    tzl_datum_t maxval{};
};

inline std::string null_bitmap(const std::vector<bool>& isnull) {
    std::string m((isnull.size() + 7) / 8, '\0');
    for (size_t r = 0; r < isnull.size(); r++)
        if (isnull[r]) m[r / 8] = (char)(m[r / 8] | (0x80 >> (r % 8)));
    return m;
}

// An int32 chunk; nullopt rows are null.  Min and max over the non-null rows.
inline Chunk int32_chunk(const std::vector<std::optional<int32_t>>& v) {
    Chunk c;
    std::vector<bool> isnull;
    for (auto& x : v) {
        int32_t val = x.value_or(0);
        c.image.append((const char*)&val, 4);
        isnull.push_back(!x);
        if (!x) { c.nnull++; continue; }
        if (!c.hasminmax || val < c.minval.i) c.minval.i = val;
        if (!c.hasminmax || val > c.maxval.i) c.maxval.i = val;
        c.hasminmax = true;
    }
    c.nrow = (int32_t)v.size();
    c.nmapoff = (int32_t)c.image.size();
    c.image += null_bitmap(isnull);
    return c;
}

inline tzl_coldef_t coldef(const char* name, tzl_typ_t typ, bool zflag = false, bool nflag = false) {
    tzl_coldef_t d{};
    snprintf(d.name, sizeof d.name, "%s", name);
    d.typ = typ;
    d.zflag = zflag;
    d.nflag = nflag;
    return d;
}

// A whole file; build() lays it out as the writer does (8-byte aligned
// chunks, footer, trailer) and records where things landed.
struct File {
    std::vector<tzl_coldef_t> cols;
    std::vector<std::vector<Chunk>> rowgroups;  // [rg][col]
    std::vector<colstat_t> stats;               // empty: computed (nnull only, plus int32 min/max)
    std::optional<int64_t> nrow;                // empty: the row groups' rows added up

    // Filled by build():
    int64_t footer_off = 0;
    int64_t footer_size = 0;
    std::vector<std::vector<int64_t>> chunk_off;  // [rg][col]

    int64_t rowgroups_off() const { return footer_off + SCHEMA_DESC_SZ + (int64_t)cols.size() * (COLDEF_SZ + COLSTAT_SZ); }
    // Offset in the file of chunk record c of row group g.
    int64_t colmeta_at(int64_t g, int64_t c) const {
        return rowgroups_off() + g * rowgroup_record_size((int64_t)cols.size()) + colmeta_offset(c);
    }

    std::string build() {
        std::string out = TZL_MAGIC_HEAD;
        const int32_t ncol = (int32_t)cols.size();
        std::string rgrecs;
        int64_t rows = 0;
        std::vector<colstat_t> cs(ncol);
        chunk_off.assign(rowgroups.size(), {});
        for (size_t g = 0; g < rowgroups.size(); g++) {
            int64_t start = (int64_t)out.size();
            std::string metas;
            for (int32_t c = 0; c < ncol; c++) {
                const Chunk& ch = rowgroups[g][c];
                std::string stored = ch.image;
                bool z = false;
                if (ch.compress) {
                    std::string dst(LZ4_compressBound((int)ch.image.size()), '\0');
                    int n = LZ4_compress_default(ch.image.data(), &dst[0], (int)ch.image.size(), (int)dst.size());
                    dst.resize(n);
                    stored = dst;
                    z = true;
                }
                colmeta_t cm{};
                cm.file_offset = (int64_t)out.size();
                cm.nrow = ch.nrow;
                cm.zflag = z;
                cm.nflag = cols[c].nflag;
                cm.hasminmax = ch.hasminmax;
                cm.nbyte = (int32_t)ch.image.size();
                cm.zbyte = (int32_t)stored.size();
                cm.nnull = ch.nnull;
                cm.nmapoff = ch.nmapoff;
                cm.hash = (int32_t)XXH32(stored.data(), stored.size(), 0);
                if (ch.hasminmax) { cm.minval = ch.minval; cm.maxval = ch.maxval; }
                char rec[COLMETA_SZ];
                colmeta_encode(rec, &cm);
                metas.append(rec, sizeof rec);
                chunk_off[g].push_back(cm.file_offset);
                out += stored;
                while (out.size() % 8) out += '\0';
                cs[c].nnull += ch.nnull;
                if (ch.hasminmax && TZL_TYP_STORED(cols[c].typ) == TZL_TYP_INT32) {
                    if (!cs[c].hasminmax || ch.minval.i < cs[c].minval.i) cs[c].minval.i = ch.minval.i;
                    if (!cs[c].hasminmax || ch.maxval.i > cs[c].maxval.i) cs[c].maxval.i = ch.maxval.i;
                    cs[c].hasminmax = 1;
                }
            }
            rowgroup_t rg{};
            rg.nbyte = (int32_t)((int64_t)out.size() - start);
            rg.nrow = ncol ? rowgroups[g][0].nrow : 0;
            rg.ncol = ncol;
            rows += rg.nrow;
            char head[ROWGROUP_HEAD_SZ];
            rowgroup_encode(head, &rg);
            rgrecs.append(head, sizeof head);
            rgrecs += metas;
        }
        if (!stats.empty()) cs = stats;
        schema_desc_t sd{};
        sd.version = 1;
        sd.ncol = ncol;
        sd.nrow = nrow.value_or(rows);
        sd.nrowgroup = (int64_t)rowgroups.size();
        sd.coldefsz = COLDEF_SZ * ncol;
        sd.colstatsz = COLSTAT_SZ * ncol;
        sd.rowgroupsz = sd.nrowgroup * rowgroup_record_size(ncol);
        std::string footer(SCHEMA_DESC_SZ, '\0');
        schema_desc_encode(&footer[0], &sd);
        for (auto& d : cols) {
            char rec[COLDEF_SZ];
            coldef_encode(rec, &d);
            footer.append(rec, sizeof rec);
        }
        for (auto& s : cs) {
            char rec[COLSTAT_SZ];
            colstat_encode(rec, &s);
            footer.append(rec, sizeof rec);
        }
        footer += rgrecs;
        footer_off = (int64_t)out.size();
        footer_size = (int64_t)footer.size();
        out += footer;
        trailer_t tr{};
        tr.footer_size = footer_size;
        tr.footer_hash = XXH32(footer.data(), footer.size(), 0);
        memcpy(tr.magic, TZL_MAGIC_TAIL, 4);
        char trec[TRAILER_SZ];
        trailer_encode(trec, &tr);
        out.append(trec, sizeof trec);
        return out;
    }
};

using testfs::read_file;
using testfs::TempDir;
using testfs::write_file;

// Requires every column of an open scan, then fetches every row group as
// stored and decompressed and checks each decompressed page.  For damaged
// files, where only "no crash, no stray read" is asked: what each call
// returns is not looked at.
inline void fetch_every_rowgroup(tzl_scan_t* sc) {
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    tzl_scan_coldef(&ncol, &cd, sc);
    for (int c = 0; c < ncol; c++) tzl_scan_add_required(sc, cd[c].name);
    for (bool unz : {false, true}) {
        for (int64_t rg = 0; tzl_scan_get_rowgroup_size(sc, rg) >= 0; rg++) {
            int n;
            tzl_page_t** pg;
            if (tzl_scan_rowgroup(sc, rg, &n, &pg, unz) != TZL_OK) continue;
            for (int k = 0; k < n; k++) {
                if (unz) (void)tzl_page_check(pg[k]);
            }
        }
    }
}

template <typename T>
inline void patch(std::string& s, int64_t off, T v) {
    memcpy(&s[(size_t)off], &v, sizeof v);
}

// Number of descriptors this process has open.
inline int count_fds() {
    int n = 0;
    for (int fd = 0; fd < 1024; fd++)
        if (fcntl(fd, F_GETFD) >= 0) n++;
    return n;
}

}  // namespace scanfx

#endif
