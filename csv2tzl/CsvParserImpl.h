// The hot loops of CsvParser, written once over the set
// search S.  Included by CsvParser.cc (portable searches) and by
// CsvParserSse42.cc, which compiles them for SSE4.2 so that the string
// instruction inlines into the loops.  Include nothing else after this file.
#ifndef QORM_CSVPARSERIMPL_H
#define QORM_CSVPARSERIMPL_H

#include <string.h>

#include "CsvParser.h"

namespace qorm {

template <class S>
struct SetsOf;

#if defined(__x86_64__)
template <>
struct SetsOf<SearchSse42> {
    static const SearchSse42::Set& line(const CsvParser& p) { return p.m_xmm_line_search; }
    static const SearchSse42::Set& sep(const CsvParser& p) { return p.m_xmm_sep_search; }
};
template <>
struct SetsOf<SearchSse2> {
    static const SearchSse2::Set& line(const CsvParser& p) { return p.m_sse2_line; }
    static const SearchSse2::Set& sep(const CsvParser& p) { return p.m_sse2_sep; }
};
#endif
template <>
struct SetsOf<SearchSwar> {
    static const SearchSwar::Set& line(const CsvParser& p) { return p.m_swar_line; }
    static const SearchSwar::Set& sep(const CsvParser& p) { return p.m_swar_sep; }
};

template <class S>
bool CsvParser::next_line_t() {
    if (m_next_line_begin == m_rbuf_end && !load_buf()) return false;
    if (m_next_line_begin == nullptr) return false;
    bool in_quote = false;
    if (m_quote != 0) return advance_line<S, true>(false, &in_quote);
    return advance_line<S, false>(false, &in_quote);
}

// The record-end search.  A record ends at the first CR or LF outside
// quotes; CR LF is one terminator, also when a refill splits the pair (the
// LF is then skipped at the start of the next record).  The search covers
// the data up to the buffer's first zero byte only: every match before it
// is exact, and a record that reaches it is refused.  Input that ends with
// a quote open is refused too, with the record where that quote opened.
template <class S, bool QUOTE>
bool CsvParser::advance_line(bool span_rbuf, bool* in_quote) {
    const typename S::Set& set = SetsOf<S>::line(*this);
    char* begin = m_next_line_begin;
    m_next_line_begin = nullptr;
    if (m_eat_next_lf) {
        m_eat_next_lf = false;
        if (*begin == '\n') begin++;
    }
    const char quote = m_quote;
    for (;;) {
        char* const end = m_zero_at;
        for (char* s = begin; s < end; s += 16) {
            uint32_t mask = S::mask(set, s);
            while (mask) {
                char* q = s + __builtin_ctz(mask);
                mask &= mask - 1;
                const char c = *q;
                if (QUOTE && c == quote) {
                    *in_quote = !*in_quote;
                    continue;
                }
                if (QUOTE && *in_quote) continue;
                // q is a CR or LF ending the record; the zero bytes after
                // the data keep q[1] readable and never a line feed.
                if (c == '\n') {
                    m_next_line_begin = q + 1;
                } else if (q[1] == '\n' && q + 1 < end) {
                    m_next_line_begin = q + 2;
                } else {
                    m_next_line_begin = q + 1;
                    m_eat_next_lf = true;
                }
                if (span_rbuf) {
                    if (!finish_copy(begin, q, false)) return false;
                } else {
                    m_curr_line_begin = begin;
                    m_curr_line_end = q;
                }
                m_curr_line_no++;
                return parse_line_t<S>();
            }
        }
        if (end != m_rbuf_end) {
            m_curr_line_no++;
            set_error("Zero byte in the input at line ");
            return false;
        }
        // No record end in the buffered data: keep the piece and refill.
        if (!span_rbuf) {
            m_curr_line_copy.clear();
            span_rbuf = true;
        }
        if (int64_t(m_curr_line_copy.size()) + (end - begin) > MAX_RECORD) {
            m_curr_line_no++;
            set_error("Record too long at line ");
            return false;
        }
        m_curr_line_copy.append(begin, end);
        if (!load_buf()) return false;
        if (m_next_line_begin == nullptr) {
            // End of the input: what is left is the last record, taken as
            // if a line feed ended it.
            if (m_curr_line_copy.empty()) return false;
            // A quote still open would make the rest of the input one
            // field: that is a broken file, not a record.
            if (QUOTE && *in_quote) {
                m_curr_line_no++;
                set_error("Unterminated quoted field starting at line ");
                return false;
            }
            if (!finish_copy(nullptr, nullptr, true)) return false;
            m_curr_line_no++;
            return parse_line_t<S>();
        }
        begin = m_next_line_begin;
        m_next_line_begin = nullptr;
    }
}

template <class S>
bool CsvParser::parse_line_t() {
    if (m_mode == CSV) return parse_line_csv<S>();
    return parse_line_pgtext<S>();
}

// Splits the current record at delimiters outside quotes.  The NUL written
// over the terminator first stops every search block at the record's end,
// so no match can lie at or beyond it.  Splitting stops once the record has
// one field more than the schema: such a record is refused whole.
template <class S>
bool CsvParser::parse_line_csv() {
    const typename S::Set& set = SetsOf<S>::sep(*this);
    char* const b = m_curr_line_begin;
    char* const e = m_curr_line_end;
    *e = 0;
    m_fields.clear();
    m_fields.push_back(b);
    if (b == e) {
        finish_csv_field(false);
        return true;
    }
    const char quote = m_quote;
    const char delim = m_delim;
    const size_t maxfields = size_t(m_ncol) + 1;
    bool in_quote = false;
    bool quoted = false;
    for (char* s = b; s < e; s += 16) {
        uint32_t mask = S::mask(set, s);
        while (mask) {
            char* q = s + __builtin_ctz(mask);
            mask &= mask - 1;
            const char c = *q;
            if (c == quote && quote != 0) {
                in_quote = !in_quote;
                quoted = true;
            } else if (in_quote || c != delim) {
                // a delimiter inside quotes, or an escape byte, which has
                // no use in CSV
            } else {
                *q = 0;
                if (quoted || m_pg_null_print != nullptr) finish_csv_field(quoted);
                if (m_fields.size() == maxfields) return true;
                m_fields.push_back(q + 1);
                quoted = false;
            }
        }
    }
    if (quoted || m_pg_null_print != nullptr) finish_csv_field(quoted);
    return true;
}

// Splits the current record at delimiters not preceded by an unescaped
// backslash; false for the end-of-data line.
template <class S>
bool CsvParser::parse_line_pgtext() {
    const typename S::Set& set = SetsOf<S>::sep(*this);
    char* const b = m_curr_line_begin;
    char* const e = m_curr_line_end;
    m_fields.clear();
    if (e - b == 2 && b[0] == '\\' && b[1] == '.') return false;
    *e = 0;
    m_fields.push_back(b);
    if (b == e) {
        unescape_last_field(false);
        return true;
    }
    const char delim = m_delim;
    const size_t maxfields = size_t(m_ncol) + 1;
    char* esc = nullptr; // last unescaped backslash of the current field
    for (char* s = b; s < e; s += 16) {
        uint32_t mask = S::mask(set, s);
        while (mask) {
            char* q = s + __builtin_ctz(mask);
            mask &= mask - 1;
            if (esc != nullptr && q == esc + 1) continue; // escaped byte
            if (*q == '\\') {
                esc = q;
            } else if (*q == delim) {
                *q = 0;
                unescape_last_field(esc != nullptr);
                if (m_fields.size() == maxfields) return true;
                m_fields.push_back(q + 1);
                esc = nullptr;
            }
        }
    }
    unescape_last_field(esc != nullptr);
    return true;
}

} // namespace qorm

#endif
