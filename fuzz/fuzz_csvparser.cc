// Record parser over any bytes, in both modes and with every set search:
// no crash, no read outside the buffers.  The first two bytes choose the
// settings, the rest is the input, handed out in reads of varying size.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t a = data[0], b = data[1];
    data += 2;
    size -= 2;
    const bool pg = a & 1;
    const int ncol = 1 + ((a >> 1) & 7);
    static const int64_t steps[] = {1, 3, 16, 65536};
    const int64_t step = steps[(a >> 4) & 3];
    qorm::SearchKind kind = qorm::SearchKind((a >> 6) % 3);
    static const char delims[] = {',', '\t', ';', 0};
    auto p = std::make_unique<qorm::CsvParser>(pg ? qorm::CsvParser::PGTEXT : qorm::CsvParser::CSV, ncol);
    p->set_delim(delims[b & 3]);
    if (!pg) p->set_quote((b & 4) ? '"' : 0);
    p->set_hdr_line(b & 8);
    p->set_pg_null_print((b & 16) ? "\\N" : nullptr);
    p->set_search(kind);
    BytesReader rd(data, size, step);
    p->start(&rd);
    std::vector<char*> v(static_cast<size_t>(ncol));
    size_t total = 0;
    while (p->next(v.data()) == 1) {
        for (char* f : v)
            if (f) total += strlen(f);
    }
    return total == size_t(-1);
}
