// Record parser over any bytes, in both modes and with every set search:
// no crash, no read outside the buffers, and the same records and the same
// outcome whatever the search and the read sizes (checked against the
// portable search with full-buffer reads).  The first two bytes choose the
// settings, the rest is the input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CsvParser.h"

namespace {

class BytesReader : public qorm::Reader {
public:
    BytesReader(const uint8_t* p, size_t n, int64_t step) : m_p(p), m_n(n), m_step(step) {}
    int64_t read(char* buf, int64_t bufsz) override {
        int64_t n = std::min<int64_t>({bufsz, m_step, int64_t(m_n - m_pos)});
        memcpy(buf, m_p + m_pos, size_t(n));
        m_pos += size_t(n);
        return n;
    }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
    int64_t m_step;
};

} // namespace

namespace {

struct Settings {
    bool pg;
    int ncol;
    char delim;
    char quote;
    bool hdr;
    const char* null_print;
};

// Every record and field, length-prefixed so that no two outcomes share a
// text, then the last result and message.
std::string parse(const Settings& st, const uint8_t* data, size_t size, qorm::SearchKind kind, int64_t step) {
    auto p = std::make_unique<qorm::CsvParser>(st.pg ? qorm::CsvParser::PGTEXT : qorm::CsvParser::CSV, st.ncol);
    p->set_delim(st.delim);
    if (!st.pg) p->set_quote(st.quote);
    p->set_hdr_line(st.hdr);
    p->set_pg_null_print(st.null_print);
    p->set_search(kind);
    BytesReader rd(data, size, step);
    p->start(&rd);
    std::vector<char*> v(static_cast<size_t>(st.ncol));
    std::string out;
    int32_t r;
    while ((r = p->next(v.data())) == 1) {
        for (char* f : v) {
            if (f == nullptr) {
                out += "N;";
                continue;
            }
            out += std::to_string(strlen(f)) + ":";
            out += f;
        }
        out += "\n";
    }
    out += std::to_string(r) + " " + p->err_msg();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t a = data[0], b = data[1];
    data += 2;
    size -= 2;
    static const int64_t steps[] = {1, 3, 16, 65536};
    static const char delims[] = {',', '\t', ';', 0};
    Settings st;
    st.pg = a & 1;
    st.ncol = 1 + ((a >> 1) & 7);
    st.delim = delims[b & 3];
    st.quote = (b & 4) ? '"' : 0;
    st.hdr = b & 8;
    st.null_print = (b & 16) ? "\\N" : nullptr;
    const int64_t step = steps[(a >> 4) & 3];
    const qorm::SearchKind kind = qorm::SearchKind((a >> 6) % 3);
    const std::string got = parse(st, data, size, kind, step);
    const std::string want = parse(st, data, size, qorm::SearchKind::SWAR, qorm::CsvParser::BUF_SZ);
    if (got != want) __builtin_trap();
    return 0;
}
