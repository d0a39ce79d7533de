// raw_file.h: a table file's bytes with its footer records at hand, for
// tests that forge what a faulty writer could leave.
#ifndef RAW_FILE_H
#define RAW_FILE_H

#include <gtest/gtest.h>
#include <lz4.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "scan_fixture.h"

namespace scanfx {

// A file's bytes with its records at hand: read, changed, and every hash
// made to match again, as a faulty writer would leave them.
struct Raw {
    std::string b;

    int64_t footer() const {
        trailer_t tr;
        trailer_decode(&tr, b.data() + b.size() - TRAILER_SZ);
        return (int64_t)b.size() - TRAILER_SZ - tr.footer_size;
    }
    schema_desc_t hd() const {
        schema_desc_t h;
        schema_desc_decode(&h, b.data() + footer());
        return h;
    }
    int64_t cd_at(int64_t c) const { return footer() + SCHEMA_DESC_SZ + c * COLDEF_SZ; }
    int64_t cs_at(int64_t c) const { return footer() + SCHEMA_DESC_SZ + hd().coldefsz + c * COLSTAT_SZ; }
    int64_t rg_at(int64_t g) const {
        schema_desc_t h = hd();
        return footer() + SCHEMA_DESC_SZ + h.coldefsz + h.colstatsz + g * rowgroup_record_size(h.ncol);
    }
    int64_t cm_at(int64_t g, int64_t c) const { return rg_at(g) + colmeta_offset(c); }

    template <typename R>
    R get(int64_t at) const {
        R r;
        memcpy(&r, b.data() + at, sizeof r);
        return r;
    }
    template <typename R>
    void put(int64_t at, const R& r) {
        memcpy(&b[(size_t)at], &r, sizeof r);
    }
    colmeta_t cm(int64_t g, int64_t c) const { return get<colmeta_t>(cm_at(g, c)); }
    void cm(int64_t g, int64_t c, const colmeta_t& m) { put(cm_at(g, c), m); }
    colstat_t cs(int64_t c) const { return get<colstat_t>(cs_at(c)); }
    void cs(int64_t c, const colstat_t& s) { put(cs_at(c), s); }

    // The uncompressed image of a chunk.
    std::string image(int64_t g, int64_t c) const {
        colmeta_t m = cm(g, c);
        std::string s = b.substr((size_t)m.file_offset, (size_t)m.zbyte);
        if (m.zbyte == m.nbyte) return s;
        std::string img((size_t)m.nbyte, '\0');
        EXPECT_EQ(m.nbyte, LZ4_decompress_safe(s.data(), &img[0], m.zbyte, m.nbyte));
        return img;
    }

    // The model of the file, to be changed and laid out again as the
    // writer lays files out.
    scanfx::File model() const {
        scanfx::File f;
        schema_desc_t h = hd();
        for (int c = 0; c < h.ncol; c++) {
            f.cols.push_back(get<tzl_coldef_t>(cd_at(c)));
            f.stats.push_back(cs(c));
        }
        for (int64_t g = 0; g < h.nrowgroup; g++) {
            std::vector<scanfx::Chunk> row;
            for (int c = 0; c < h.ncol; c++) {
                colmeta_t m = cm(g, c);
                scanfx::Chunk k;
                k.image = image(g, c);
                k.nrow = m.nrow;
                k.nnull = m.nnull;
                k.nmapoff = m.nmapoff;
                k.compress = m.zbyte < m.nbyte;
                k.hasminmax = m.hasminmax;
                k.minval = m.minval;
                k.maxval = m.maxval;
                row.push_back(k);
            }
            f.rowgroups.push_back(row);
        }
        return f;
    }

    // Every chunk hash that can be computed, then the footer hash.
    void rehash() {
        schema_desc_t h = hd();
        int64_t f = footer();
        for (int64_t g = 0; g < h.nrowgroup; g++)
            for (int c = 0; c < h.ncol; c++) {
                colmeta_t m = cm(g, c);
                if (m.file_offset >= 0 && m.zbyte >= 0 && m.file_offset + m.zbyte <= f) {
                    m.hash = (int32_t)XXH32(b.data() + m.file_offset, (size_t)m.zbyte, 0);
                    cm(g, c, m);
                }
            }
        trailer_t tr;
        trailer_decode(&tr, b.data() + b.size() - TRAILER_SZ);
        tr.footer_hash = XXH32(b.data() + f, (size_t)tr.footer_size, 0);
        trailer_encode(&b[b.size() - TRAILER_SZ], &tr);
    }
};

}  // namespace scanfx

#endif
