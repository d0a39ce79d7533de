// Streaming record parser for CSV and PostgreSQL text.
//
// The parser reads its input through a Reader in blocks of BUF_SZ bytes and
// hands out one record at a time as an array of field texts.  Records inside
// the read buffer are split in place: delimiters and record terminators are
// overwritten with NUL bytes and the field pointers point into the buffer.
// Only a record that spans a refill is copied, once, into m_curr_line_copy.
//
// Use: construct, configure with the setters, start(reader) once, then
// next(values) until it returns 0 (end of data) or -1 (error, see
// err_msg()).  Field texts stay valid until the next call of next().
//
// One UTF-8 byte-order mark at the very start of the input is skipped.  An
// input that ends inside quotes is refused ("Unterminated quoted field
// starting at line N"); a quote that closes, even one that opened in the
// middle of an unquoted field, makes a quoted section as usual.
//
// Invariant: the SSE_SZ bytes after the buffered data are zero, and a record
// held in m_curr_line_copy is followed by SSE_SZ zero bytes too, because the
// searches load whole 16-byte blocks and stop at the first zero byte.
//
// A zero byte in the input itself is refused ("Zero byte in the input at
// line N", N the record that holds it): the searches would drop the matches
// after it in its block, so the records found would depend on where refills
// fall, and no field text could hold it anyway.  Each refill finds the first
// zero byte once (m_zero_at); the record-end search stops there.
#ifndef QORM_CSVPARSER_H
#define QORM_CSVPARSER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Reader.h"
#include "SetSearch.h"

namespace qorm {

class CsvParser {
public:
    enum Mode { CSV = 0, PGTEXT = 1 };
    static const int BUF_SZ = 65536; // bytes read per refill
    static const int SSE_SZ = 16;    // zero bytes kept after the data
    // A record longer than this is refused: no stored value can be that
    // long, and an unmatched quote must not grow the copy without bound.
    static const int64_t MAX_RECORD = int64_t(1) << 30;

    CsvParser(Mode mode, int32_t ncol);
    CsvParser(const CsvParser&) = delete;
    CsvParser& operator=(const CsvParser&) = delete;

    void set_hdr_line(bool v) { m_hdr_line = v; }
    void set_delim(char c) { m_delim = c; }
    void set_quote(char c) { m_quote = c; }
    void set_pg_null_print(const char* s) { m_pg_null_print = s; }
    // Which set search to use; default_search() unless changed before
    // start().  A kind this machine cannot run falls back to the default.
    void set_search(SearchKind k) { m_search = k; }
    // The fastest search that this machine runs.
    static SearchKind default_search();

    // Binds the input, builds the search sets, reads the first block and
    // skips the header record when asked to.
    void start(Reader* r);
    // 1: values[0..ncol-1] hold the record's fields (null for a missing
    // field in CSV mode or for a null-marker field in PGTEXT mode);
    // 0: end of data; -1: error, message in err_msg().
    int32_t next(char** values);

    // The number of the record next() handed out last, counted as in the
    // parser's messages: from 1, the header record included.
    int64_t line_no() const { return m_curr_line_no; }
    bool has_error() const { return !m_err_msg.empty(); }
    const std::string& err_msg() const { return m_err_msg; }

private:
    bool load_first();
    bool load_buf(int64_t keep = 0);
    bool next_line();
    bool next_line_sse42(); // in its own source file, built for SSE4.2
    template <class S>
    bool next_line_t();
    template <class S, bool QUOTE>
    bool advance_line(bool span_rbuf, bool* in_quote);
    template <class S>
    bool parse_line_csv();
    template <class S>
    bool parse_line_pgtext();
    template <class S>
    bool parse_line_t();
    void unquote_field(char* p);
    void finish_csv_field(bool quoted);
    void unescape_last_field(bool has_escape);
    bool finish_copy(const char* piece, const char* piece_end, bool add_lf);
    void set_error(const char* what);

    static int hex_to_int(char c);
    static bool is_octal(char c) { return c >= '0' && c <= '7'; }
    static int oct_to_int(char c) { return c - '0'; }

    Reader* m_reader;
    Mode m_mode;
    int32_t m_ncol;
    bool m_hdr_line;
    char m_delim;
    char m_quote;
    const char* m_pg_null_print;
    SetBytes m_line_set; // record-end set: CR, LF, quote
    SetBytes m_sep_set;  // field-separator set
    // The prepared sets of each search kind, built by start().
#if defined(__x86_64__)
    SearchSse42::Set m_xmm_line_search;
    SearchSse42::Set m_xmm_sep_search;
    SearchSse2::Set m_sse2_line;
    SearchSse2::Set m_sse2_sep;
#endif
    SearchSwar::Set m_swar_line;
    SearchSwar::Set m_swar_sep;
    SearchKind m_search;
    std::vector<char*> m_fields;
    char* m_rbuf_end;
    char* m_zero_at; // first zero byte of the buffered data, else m_rbuf_end
    char* m_curr_line_begin;
    char* m_curr_line_end;
    char* m_next_line_begin;
    bool m_eat_next_lf;
    bool m_done; // the end-of-data line was read
    std::string m_curr_line_copy;
    int64_t m_curr_line_no; // 64 bits: inputs may hold more than 2^31 records
    std::string m_err_msg;
    alignas(16) char m_rbuf[BUF_SZ + SSE_SZ];

    template <class S>
    friend struct SetsOf;
};

} // namespace qorm

#endif
