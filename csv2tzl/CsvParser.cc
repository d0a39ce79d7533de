// The record parser's settings, refills, record loop and field finishing.
#include "CsvParser.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "FS.h"
#include "CsvParserImpl.h"

// Always-on check of the parser's own invariants (never of the input).
#define QORM_CHECK(cond)                                                                \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "Assert failed at %s:%d\n", "CsvParser", __LINE__);        \
            qorm::OS::exit(1);                                                          \
        }                                                                               \
    } while (0)

namespace qorm {

CsvParser::CsvParser(Mode mode, int32_t ncol)
    : m_reader(nullptr),
      m_mode(mode),
      m_ncol(ncol < 0 ? 0 : ncol),
      m_hdr_line(false),
      m_delim(','),
      m_quote(0),
      m_pg_null_print(nullptr),
      m_search(default_search()),
      m_rbuf_end(m_rbuf),
      m_zero_at(m_rbuf),
      m_curr_line_begin(nullptr),
      m_curr_line_end(nullptr),
      m_next_line_begin(nullptr),
      m_eat_next_lf(false),
      m_done(false),
      m_curr_line_no(0) {
    memset(m_rbuf, 0, SSE_SZ);
}

// Measured on the converter's benchmark (bench/csv2tzl_bench.cc): the SSE2
// compares beat pcmpistrm on every record shape tried, so SSE4.2 is only
// used when asked for.
SearchKind CsvParser::default_search() {
#if defined(__x86_64__)
    return SearchKind::SSE2;
#else
    return SearchKind::SWAR;
#endif
}

void CsvParser::start(Reader* r) {
    m_reader = r;
    m_eat_next_lf = false;
    m_done = false;
    m_curr_line_no = 0;
    m_err_msg.clear();
    m_fields.reserve(size_t(m_ncol) + 1);
    if (!search_available(m_search)) m_search = default_search();

    // CSV escapes only by doubling the quote; PostgreSQL text by backslash.
    char sep[16] = {m_delim, m_mode == PGTEXT ? '\\' : m_quote};
    char line[16] = {'\r', '\n', m_quote};
    m_line_set = SetBytes::make(line);
    m_sep_set = SetBytes::make(sep);
#if defined(__x86_64__)
    m_xmm_line_search = SearchSse42::make(m_line_set);
    m_xmm_sep_search = SearchSse42::make(m_sep_set);
    m_sse2_line = SearchSse2::make(m_line_set);
    m_sse2_sep = SearchSse2::make(m_sep_set);
#endif
    m_swar_line = SearchSwar::make(m_line_set);
    m_swar_sep = SearchSwar::make(m_sep_set);

    if (load_first() && m_next_line_begin != nullptr && m_hdr_line) {
        // The header's fields are not counted against the schema.
        next_line();
    }
}

// The first refill, past a UTF-8 byte-order mark at the very start of the
// input: editors and spreadsheets put one there, and it would otherwise
// become part of the first value.  A reader may hand the mark out in
// pieces, so reads go on until three bytes are there or they differ from
// the mark.  A mark anywhere else is data.
bool CsvParser::load_first() {
    static const char BOM[3] = {'\xef', '\xbb', '\xbf'};
    if (!load_buf()) return false;
    for (;;) {
        const size_t have = size_t(m_rbuf_end - m_rbuf);
        if (have == 0 || memcmp(m_rbuf, BOM, have < 3 ? have : 3) != 0) return true;
        if (have >= 3) break;
        if (!load_buf(have)) return false;
        if (size_t(m_rbuf_end - m_rbuf) == have) return true; // the input ended
    }
    m_next_line_begin = m_rbuf + 3;
    return true;
}

// Reads the next block at m_rbuf + keep, after keep bytes already there.
// A failed read is remembered as the parser's error: it is never taken as
// the end of the input, and a failure of start's read reaches the first
// next().
bool CsvParser::load_buf(int64_t keep) {
    errno = 0;
    int64_t n = m_reader->read(m_rbuf + keep, BUF_SZ - keep);
    if (n < 0 || n > BUF_SZ - keep) {
        int err = errno;
        m_rbuf_end = m_zero_at = m_rbuf;
        memset(m_rbuf, 0, SSE_SZ);
        m_curr_line_begin = m_curr_line_end = m_next_line_begin = nullptr;
        m_err_msg = "read error on the input after line " + std::to_string(m_curr_line_no);
        if (err != 0) {
            m_err_msg += ": ";
            m_err_msg += strerror(err);
        }
        return false;
    }
    n += keep;
    m_rbuf_end = m_rbuf + n;
    memset(m_rbuf_end, 0, SSE_SZ);
    char* z = static_cast<char*>(memchr(m_rbuf, 0, size_t(n)));
    m_zero_at = z != nullptr ? z : m_rbuf_end;
    m_curr_line_begin = m_curr_line_end = nullptr;
    m_next_line_begin = n > 0 ? m_rbuf : nullptr;
    return true;
}

bool CsvParser::next_line() {
    switch (m_search) {
#if defined(__x86_64__)
    case SearchKind::SSE42:
        return next_line_sse42();
    case SearchKind::SSE2:
        return next_line_t<SearchSse2>();
#endif
    default:
        return next_line_t<SearchSwar>();
    }
}

// Moves the current record into the copy: the copy already holds its
// earlier pieces; piece..piece_end is the part in the current buffer.  The
// last record of the input gets a line feed as terminator.  SSE_SZ zero
// bytes follow the text for the searches.
bool CsvParser::finish_copy(const char* piece, const char* piece_end, bool add_lf) {
    if (piece != nullptr) {
        if (int64_t(m_curr_line_copy.size()) + (piece_end - piece) > MAX_RECORD) {
            m_curr_line_no++;
            set_error("Record too long at line ");
            return false;
        }
        m_curr_line_copy.append(piece, piece_end);
    }
    size_t len = m_curr_line_copy.size();
    if (add_lf) m_curr_line_copy.push_back('\n');
    m_curr_line_copy.append(SSE_SZ, '\0');
    m_curr_line_begin = &m_curr_line_copy[0];
    m_curr_line_end = m_curr_line_begin + len;
    return true;
}

void CsvParser::set_error(const char* what) {
    m_err_msg = what;
    m_err_msg += std::to_string(m_curr_line_no);
}

int32_t CsvParser::next(char** values) {
    if (has_error()) return -1;
    if (m_done) return 0;
    if (!next_line()) {
        if (has_error()) return -1;
        m_done = true;
        return 0;
    }
    const size_t n = m_fields.size();
    if (n > size_t(m_ncol)) {
        set_error("Too many fields at line ");
        return -1;
    }
    for (int32_t i = 0; i < m_ncol; i++) {
        if (size_t(i) < n) {
            values[i] = m_fields[i];
        } else {
            values[i] = nullptr;
            if (m_mode == PGTEXT) {
                set_error("Too few fields at line ");
                return -1;
            }
        }
    }
    return 1;
}

// Drops the first and second quote character and every even-numbered one
// after them: the standard rule for a field quoted the standard way, where
// the opening and closing quote go and a doubled quote becomes one.
void CsvParser::unquote_field(char* p) {
    const char quote = m_quote;
    char* w = p;
    int nquote = 0;
    for (const char* r = p; *r; r++) {
        if (*r == quote) {
            nquote++;
            if (nquote <= 2 || nquote % 2 == 0) continue;
        }
        *w++ = *r;
    }
    *w = 0;
}

// A CSV field whose raw text equals the null marker is null; the marker is
// compared before unquoting, so a quoted marker stays text.
void CsvParser::finish_csv_field(bool quoted) {
    char* const f = m_fields.back();
    const char* np = m_pg_null_print;
    if (np != nullptr && f[0] == np[0] && strcmp(f, np) == 0) {
        m_fields.back() = nullptr;
        return;
    }
    if (quoted) unquote_field(f);
}

int CsvParser::hex_to_int(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    QORM_CHECK(false);
    return 0;
}

static inline bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The null marker is compared with the raw text, before any unescaping, so
// an escaped marker stays text.
void CsvParser::unescape_last_field(bool has_escape) {
    char* const f = m_fields.back();
    const char* np = m_pg_null_print;
    if (np != nullptr && f[0] == np[0] && strcmp(f, np) == 0) {
        m_fields.back() = nullptr;
        return;
    }
    if (!has_escape) return;
    const char* r = f;
    char* w = f;
    while (*r) {
        if (*r != '\\') {
            *w++ = *r++;
            continue;
        }
        r++;
        const char c = *r;
        char out;
        if (c == 0) {
            break; // a trailing backslash is dropped
        } else if (is_octal(c)) {
            int v = oct_to_int(c);
            r++;
            for (int k = 0; k < 2 && is_octal(*r); k++, r++) v = v * 8 + oct_to_int(*r);
            out = char(v & 0xff);
        } else if (c == 'x' && is_hex(r[1])) {
            int v = hex_to_int(r[1]);
            r += 2;
            if (is_hex(*r)) v = v * 16 + hex_to_int(*r++);
            out = char(v);
        } else {
            switch (c) {
            case 'b': out = 8; break;
            case 'f': out = 12; break;
            case 'n': out = 10; break;
            case 'r': out = 13; break;
            case 't': out = 9; break;
            case 'v': out = 11; break;
            default: out = c; break;
            }
            r++;
        }
        if (out == 0) break; // an escaped zero ends the text
        *w++ = out;
    }
    *w = 0;
}

} // namespace qorm
