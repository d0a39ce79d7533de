// Record parser: record boundaries, CSV and PostgreSQL-text fields, refills
// and read failures, run with every set search and several read sizes.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "CsvParser.h"

using qorm::CsvParser;
using qorm::SearchKind;

namespace {

// Stands in for a null field pointer when rows are turned into strings, so expected rows can tell
// a null field from an empty one.
const char* const NUL = "<null>";

// Hands out its text in pieces of at most `step` bytes, then fails once
// when fail_at_end is set.
class StrReader : public qorm::Reader {
public:
    // step caps every read, whatever buffer size the parser offers; with step 1 each call hands
    // out a single byte.
    StrReader(std::string s, int64_t step, bool fail_at_end = false)
        : m_s(std::move(s)), m_step(step), m_fail(fail_at_end) {}
    // Returns the smallest of bufsz, step and the bytes left, so a 5-byte text read with step 2
    // comes out as 2, 2, 1. After the text is used up, each call returns 0, or -1 with errno EIO
    // when fail_at_end is set.
    int64_t read(char* buf, int64_t bufsz) override {
        // m_pos never passes m_s.size(), so the size_t subtraction cannot wrap.
        int64_t n = std::min<int64_t>({bufsz, m_step, int64_t(m_s.size() - m_pos)});
        if (n == 0 && m_fail) {
            errno = EIO;
            return -1;
        }
        memcpy(buf, m_s.data() + m_pos, size_t(n));
        m_pos += size_t(n);
        return n;
    }

private:
    std::string m_s;
    size_t m_pos = 0;
    int64_t m_step;
    bool m_fail;
};

// The defaults describe comma-separated CSV with double quotes, three columns, no header line and
// no null marker.
struct Settings {
    CsvParser::Mode mode = CsvParser::CSV;
    int ncol = 3;
    char delim = ',';
    char quote = '"';
    bool hdr = false;
    const char* null_print = nullptr;
};

// A quote of 0 switches quoting off, as the "quote off" cases show.
Settings csv(int ncol, char quote = '"') {
    Settings s;
    s.ncol = ncol;
    s.quote = quote;
    return s;
}

// PostgreSQL text settings: tab delimiter and no quote. null_print nullptr means no null marker,
// so "\N" then reads as the escaped letter N.
Settings pg(int ncol, const char* null_print = "\\N") {
    Settings s;
    s.mode = CsvParser::PGTEXT;
    s.ncol = ncol;
    s.delim = '\t';
    s.quote = 0;
    s.null_print = null_print;
    return s;
}

// rows holds only the records next returned with 1; a refused or unfinished record never appears
// in it.
struct Outcome {
    std::vector<std::vector<std::string>> rows;
    int last = 0;         // last result of next: 0 or -1
    std::string err;      // message on -1
};

// Configures the parser from the settings, attaches the reader with start, and calls next until it
// stops returning 1. Afterwards it checks that one more call repeats the final 0 or -1.
Outcome run(const Settings& st, const std::string& input, SearchKind kind, int64_t step,
            bool fail_at_end = false) {
    StrReader rd(input, step, fail_at_end);
    auto p = std::make_unique<CsvParser>(st.mode, st.ncol);
    p->set_delim(st.delim);
    p->set_quote(st.quote);
    p->set_hdr_line(st.hdr);
    p->set_pg_null_print(st.null_print);
    p->set_search(kind);
    p->start(&rd);
    Outcome o;
    // Holds one more pointer than there are columns; next fills it with the record's field
    // pointers.
    std::vector<char*> v(size_t(st.ncol) + 1);
    for (;;) {
        // next returns 1 for a record, 0 at the end of the data, and -1 on failure, with the text
        // available from err_msg.
        int r = p->next(v.data());
        if (r != 1) {
            o.last = r;
            if (r < 0) o.err = p->err_msg();
            break;
        }
        std::vector<std::string> row;
        // Null field pointers become the NUL string, and every other field is copied before the
        // next call.
        for (int i = 0; i < st.ncol; i++) row.push_back(v[i] ? std::string(v[i]) : NUL);
        o.rows.push_back(row);
        // Caps the loop at 100000 rows, so a parser that never reports an end still lets the test
        // finish.
        if (o.rows.size() > 100000) break;
    }
    // After the end the parser keeps saying so.
    if (o.last == 0) {
        EXPECT_EQ(p->next(v.data()), 0);
    } else {
        EXPECT_EQ(p->next(v.data()), -1);
    }
    return o;
}

// Keeps, in the order SSE42, SSE2, SWAR, only the searches that search_available reports for this
// machine.
std::vector<SearchKind> kinds() {
    std::vector<SearchKind> k;
    for (SearchKind s : {SearchKind::SSE42, SearchKind::SSE2, SearchKind::SWAR})
        if (qorm::search_available(s)) k.push_back(s);
    return k;
}

using Rows = std::vector<std::vector<std::string>>;

// last is the expected final result of next; err is compared only when last is -1.
struct Case {
    const char* name;
    Settings st;
    std::string input;
    Rows rows;
    int last;          // 0 or -1
    const char* err;   // expected message on -1
};

// Every case runs with every search and with reads of 1, 2, 3, 7, 16 and
// 65536 bytes, so that each record also spans refills at every position.
void check_cases(const std::vector<Case>& cases) {
    // Each case runs once per available search and per read size: six runs per search.
    for (const Case& c : cases) {
        for (SearchKind k : kinds()) {
            // With step 1 every byte arrives in its own read, so every record and field boundary
            // also falls on a refill.
            for (int64_t step : {1, 2, 3, 7, 16, 65536}) {
                SCOPED_TRACE(std::string(c.name) + " search " + qorm::search_name(k) + " step " +
                             std::to_string(step));
                Outcome o = run(c.st, c.input, k, step);
                EXPECT_EQ(o.rows, c.rows);
                EXPECT_EQ(o.last, c.last);
                if (c.last < 0) {
                    EXPECT_EQ(o.err, c.err);
                }
            }
        }
    }
}

// Covers LF, CRLF and lone-CR line ends, quote handling inside and around fields, the CSV null
// marker, and short or long records. In CSV mode a record with too few fields is padded with
// nulls, while a record with too many is refused.
TEST(CsvParserRecords, LineEndsQuotesAndFieldCounts) {
    Settings hdr = csv(2);
    hdr.hdr = true;
    Settings noquote = csv(2, 0);
    Settings csvnull = csv(3);
    csvnull.null_print = "NULL";
    Settings semi = csv(1);
    semi.delim = ';';
    std::vector<Case> cases = {
        {"empty input", csv(3), "", {}, 0, ""},
        {"lf", csv(2), "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, 0, ""},
        {"crlf", csv(2), "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, 0, ""},
        {"lone cr", csv(2), "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}, 0, ""},
        {"no final line end", csv(2), "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, 0, ""},
        {"crlf crlf is an empty record", csv(1), "a\r\n\r\nb", {{"a"}, {""}, {"b"}}, 0, ""},
        {"empty line after lone cr", csv(1), "a\rb\n\nc\n", {{"a"}, {"b"}, {""}, {"c"}}, 0, ""},
        {"cr cr is an empty record", csv(1), "a\r\rb", {{"a"}, {""}, {"b"}}, 0, ""},
        {"lf only", csv(1), "\n", {{""}}, 0, ""},
        {"lone cr at the very end", csv(1), "a\r", {{"a"}}, 0, ""},
        {"empty line is one empty field", csv(3), "\n", {{"", NUL, NUL}}, 0, ""},
        {"too few csv fields are null", csv(3), "a,b\n", {{"a", "b", NUL}}, 0, ""},
        {"too many fields", csv(3), "1,2,3\n1,2,3,4\n", {{"1", "2", "3"}}, -1,
         "Too many fields at line 2"},
        {"fields", csv(3), "a,b,c\na,,c\na,b,\n",
         {{"a", "b", "c"}, {"a", "", "c"}, {"a", "b", ""}}, 0, ""},
        {"quoted delimiter", csv(2), "\"a,b\",c\n", {{"a,b", "c"}}, 0, ""},
        {"doubled quote", csv(1), "\"a\"\"b\"\n", {{"a\"b"}}, 0, ""},
        {"empty quoted", csv(2), "\"\",x\n", {{"", "x"}}, 0, ""},
        {"four quotes", csv(1), "\"\"\"\"\n", {{"\""}}, 0, ""},
        {"quotes inside field", csv(1), "ab\"c\"d\n", {{"abcd"}}, 0, ""},
        {"odd quote stays", csv(1), "\"a\"b\"c\"\n", {{"ab\"c"}}, 0, ""},
        {"quoted line ends", csv(2), "\"a\nb\r\nc\rd\",e\nf,g\n", {{"a\nb\r\nc\rd", "e"}, {"f", "g"}}, 0,
         ""},
        {"spaces kept", csv(3), "x, \"a\" ,y\n", {{"x", " a ", "y"}}, 0, ""},
        {"quote off", noquote, "\"a,b\"\n", {{"\"a", "b\""}}, 0, ""},
        {"quote off line end in quotes", noquote, "\"a\nb\"\n", {{"\"a", NUL}, {"b\"", NUL}}, 0, ""},
        {"csv null marker before unquoting", csvnull, "NULL,\"NULL\",xNULL\n\"\",,NULL\n",
         {{NUL, "NULL", "xNULL"}, {"", "", NUL}}, 0, ""},
        {"other delimiter", semi, "a,b\n", {{"a,b"}}, 0, ""},
        {"header skipped", hdr, "h1,h2,h3,h4\n1,2\n", {{"1", "2"}}, 0, ""},
        {"header counts in line numbers", hdr, "h1,h2\n1,2,3\n", {}, -1, "Too many fields at line 2"},
        {"quoted record counts once", csv(1), "\"a\nb\nc\"\nx,y\n", {{"a\nb\nc"}}, -1,
         "Too many fields at line 2"},
        {"only a header", hdr, "h1,h2\n", {}, 0, ""},
        {"long record in blocks", csv(2), std::string(100, 'x') + "," + std::string(37, 'y') + "\n",
         {{std::string(100, 'x'), std::string(37, 'y')}}, 0, ""},
        // records without quotes: many delimiters in one block, delimiters
        // of the next record in the same block
        {"dense delimiters", csv(12), "a,b,c,d,e,f,g,h,i,j,k,l\n,,,,,,,,,,,\n",
         {{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, {"", "", "", "", "", "", "", "", "", "", "", ""}},
         0, ""},
        {"next record's delimiters", csv(4), "a\n,,,\nb,c\n", {{"a", NUL, NUL, NUL}, {"", "", "", ""}, {"b", "c", NUL, NUL}},
         0, ""},
        {"too many in a dense block", csv(5), "1,2,3,4,5\n,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n", {{"1", "2", "3", "4", "5"}},
         -1, "Too many fields at line 2"},
        {"too many with quotes", csv(2), "\"a\",b,c\n", {}, -1, "Too many fields at line 1"},
    };
    // Expected rows are the records before the failing one; the failing record itself never comes
    // out.
    check_cases(cases);
}

// Input that ends inside quotes is refused with the record where the quote
// opened, never loaded as one field that swallowed the records after it.
TEST(CsvParserRecords, UnterminatedQuoteIsAnError) {
    // Header settings with two columns, used to show that a quote opened in the header line is
    // also refused.
    Settings hdr = csv(2);
    hdr.hdr = true;
    std::vector<Case> cases = {
        {"stray quote in an unquoted field", csv(3), "1,pipe,12\" long\n2,y,z\n3,a,b\n", {}, -1,
         "Unterminated quoted field starting at line 1"},
        {"quoted field never closed", csv(3), "x,y,z\n1,\"abc\n2,y,z", {{"x", "y", "z"}}, -1,
         "Unterminated quoted field starting at line 2"},
        {"lone quote as the last byte", csv(2), "a,b\na,\"", {{"a", "b"}}, -1,
         "Unterminated quoted field starting at line 2"},
        {"open quote before a final cr", csv(2), "a,\"b\r", {}, -1, "Unterminated quoted field starting at line 1"},
        {"counts records, not lines", csv(2), "\"a\nb\",c\nd,\"e\n\nf\n", {{"a\nb", "c"}}, -1,
         "Unterminated quoted field starting at line 2"},
        {"reopened after closing", csv(1), "\"a\"\"\n", {}, -1, "Unterminated quoted field starting at line 1"},
        {"in the header", hdr, "\"h1,h2\n1,2\n", {}, -1, "Unterminated quoted field starting at line 1"},
        // quotes that close keep the rule for quotes inside a field
        {"stray quotes that close", csv(4), "1,pipe,12\" long\n2,y\",z\n", {{"1", "pipe", "12 long\n2,y", "z"}},
         0, ""},
        {"closed at the last byte", csv(2), "a,\"b\nc\"", {{"a", "b\nc"}}, 0, ""},
        {"quote off never opens", csv(2, 0), "1,12\" long\n", {{"1", "12\" long"}}, 0, ""},
    };
    // Each case runs under every search and read size, so the unterminated-quote error must name
    // the same line however the reads fall.
    check_cases(cases);
}

// One byte-order mark at the very start of the input is not data; anywhere
// else it is.
TEST(CsvParserRecords, ByteOrderMarkAtTheStartIsSkipped) {
    // EF BB BF is the UTF-8 byte order mark.
    const std::string BOM = "\xef\xbb\xbf";
    Settings hdr = csv(2);
    hdr.hdr = true;
    // Only the first three bytes of the whole input are skipped. A second mark, a mark on a later
    // line, or a partial mark stays in the field. In "pgtext end line", the end-of-data line right
    // after the mark ends the input with no rows.
    std::vector<Case> cases = {
        {"csv", csv(2), BOM + "a,b\n", {{"a", "b"}}, 0, ""},
        {"before a quote", csv(2), BOM + "\"a,b\",c\n", {{"a,b", "c"}}, 0, ""},
        {"before the header", hdr, BOM + "h1,h2,h3\n1,2\n", {{"1", "2"}}, 0, ""},
        {"line numbers stay", hdr, BOM + "h\n1,2,3\n", {}, -1, "Too many fields at line 2"},
        {"only the mark", csv(1), BOM, {}, 0, ""},
        {"mark and a line end", csv(1), BOM + "\n", {{""}}, 0, ""},
        {"second mark is data", csv(1), BOM + BOM + "x\n", {{BOM + "x"}}, 0, ""},
        {"mark on a later line is data", csv(1), "a\n" + BOM + "b\n", {{"a"}, {BOM + "b"}}, 0, ""},
        {"part of a mark is data", csv(1), "\xef\xbbx\n", {{"\xef\xbbx"}}, 0, ""},
        {"part of a mark at the end", csv(1), "\xef\xbb", {{"\xef\xbb"}}, 0, ""},
        {"pgtext", pg(2), BOM + "1\t\\N\n", {{"1", NUL}}, 0, ""},
        {"pgtext end line", pg(2), BOM + "\\.\nx\ty\n", {}, 0, ""},
    };
    check_cases(cases);
}

TEST(CsvParserRecords, PgTextFieldsEscapesAndEndLine) {
    // No null marker, so "\N" decodes as a plain N.
    Settings nomarker = pg(2, nullptr);
    Settings onecol = pg(1);
    // delim 0 makes every line one field, tabs included.
    Settings nodelim = pg(1);
    nodelim.delim = 0;
    // In "octal and hex", \101 and \x41 both give 'A'. \x4g takes the one hex digit, giving byte
    // 0x04 followed by 'g', and \xg and \8 drop the backslash. \777 is 511, kept as its low byte
    // 0xff. In PostgreSQL text mode a record with too few fields is refused rather than padded.
    std::vector<Case> cases = {
        {"tab split", pg(2), "a\tb\n", {{"a", "b"}}, 0, ""},
        {"escaped tab", pg(1), "a\\\tb\n", {{"a\tb"}}, 0, ""},
        {"escaped backslash before tab", pg(2), "a\\\\\tb\n", {{"a\\", "b"}}, 0, ""},
        {"null marker", pg(2), "\\N\t\\\\N\n", {{NUL, "\\N"}}, 0, ""},
        {"no marker", nomarker, "\\N\tx\n", {{"N", "x"}}, 0, ""},
        {"end-of-data line", pg(2), "a\tb\n\\.\nc\td\n", {{"a", "b"}}, 0, ""},
        {"end line with crlf", pg(2), "a\tb\r\n\\.\r\n", {{"a", "b"}}, 0, ""},
        {"not an end line", onecol, " \\.\n\\.x\n", {{" ."}, {".x"}}, 0, ""},
        {"end line as the last record", pg(2), "a\tb\n\\.", {{"a", "b"}}, 0, ""},
        {"octal and hex", onecol, "\\101\\x41\\x4g\\xg\\8\\777\n", {{"AA\x04gxg8\xff"}}, 0, ""},
        {"escaped zero ends the text", onecol, "ab\\0cd\n", {{"ab"}}, 0, ""},
        {"letters", onecol, "\\b\\f\\n\\r\\t\\v\\N\\.\n", {{"\b\f\n\r\t\vN."}}, 0, ""},
        {"trailing backslash dropped", onecol, "ab\\\n", {{"ab"}}, 0, ""},
        {"two trailing backslashes", onecol, "ab\\\\\n", {{"ab\\"}}, 0, ""},
        {"too few fields", pg(3), "a\tb\n", {}, -1, "Too few fields at line 1"},
        {"too many fields", pg(1), "x\na\tb\n", {{"x"}}, -1, "Too many fields at line 2"},
        {"empty line one column", onecol, "\n", {{""}}, 0, ""},
        {"empty line two columns", pg(2), "\n", {}, -1, "Too few fields at line 1"},
        {"empty fields", pg(3), "\t\t\n", {{"", "", ""}}, 0, ""},
        {"delimiter zero keeps one field", nodelim, "a\tb\\N\n\\N\n", {{"a\tb\\N"}, {NUL}}, 0, ""},
        {"hex digits upper case", onecol, "\\x4A\\x4a\n", {{"JJ"}}, 0, ""},
    };
    check_cases(cases);
}

// The read buffer holds 65536 bytes: these inputs put record ends, CR LF
// pairs and quoted line ends across that boundary with full-size reads.
TEST(CsvParserRecords, RefillBoundaries) {
    // The parser's buffer size, which the comments here give as 65536 bytes.
    const int B = CsvParser::BUF_SZ;
    std::vector<Case> cases;
    // CR as byte 65535, its LF as byte 65536.
    std::string a(B - 2, 'a');
    cases.push_back({"crlf split by refill", csv(1), a + "\r\nb\n", {{a}, {"b"}}, 0, ""});
    // B-1 bytes of 'a' put the CR last in the first block and its LF first in the second.
    cases.push_back({"crlf split, lf last byte", csv(1), std::string(B - 1, 'a') + "\r\n",
                     {{std::string(B - 1, 'a')}}, 0, ""});
    // The LF sits at index B-1, the last byte of the first block, and "z" has no line end.
    cases.push_back({"lf exactly at the end of the block", csv(1), std::string(B - 1, 'a') + "\nz",
                     {{std::string(B - 1, 'a')}, {"z"}}, 0, ""});
    // 3*B+123 bytes, so the field spans four full-size reads.
    std::string big(3 * B + 123, 'q');
    cases.push_back({"field over three blocks", csv(2), "1," + big + "\n2,x\n", {{"1", big}, {"2", "x"}}, 0,
                     ""});
    cases.push_back({"field over blocks at the end", csv(1), big, {{big}}, 0, ""});
    // With pre taking indices 0 to B-4, the comma lands at B-3, the quote at B-2 and 'x' at B-1.
    // The quoted LF is then the first byte of the next block.
    std::string pre(B - 3, 'p');
    cases.push_back({"quoted newline across refill", csv(3), pre + ",\"x\ny\",z\nw\n",
                     {{pre, "x\ny", "z"}, {"w", NUL, NUL}}, 0, ""});
    cases.push_back({"quoted newline across refill closed", csv(2), pre + ",\"x\ny\"\nw\n",
                     {{pre, "x\ny"}, {"w", NUL}}, 0, ""});
    // The mark's bytes start at index B, the start of the second block. They are data because only
    // the start of the input is skipped.
    cases.push_back({"mark-like bytes at the start of a refill", csv(1),
                     std::string(B - 1, 'a') + "\n\xef\xbb\xbfz\n", {{std::string(B - 1, 'a')}, {"\xef\xbb\xbfz"}}, 0,
                     ""});
    cases.push_back({"unterminated quote after a refill", csv(2), pre + ",\"x\ny\nw\n", {}, -1,
                     "Unterminated quoted field starting at line 1"});
    // B-1 bytes put the backslash last in the first block and the tab it escapes first in the
    // next.
    std::string esc(B - 1, 'e');
    cases.push_back({"pg escape split by refill", pg(2), esc + "\\\tb\tc\n", {{esc + "\tb", "c"}}, 0, ""});
    // A zero byte in a record that spans refills, in the record's first
    // piece, as the first byte of the next block, and inside quotes there.
    const std::string Z(1, '\0');
    const char* const line2 = "Zero byte in the input at line 2";
    // The zero byte sits at index 2 + (B-10) = B-8, inside the first block. The record "k" is
    // padded and delivered first.
    cases.push_back({"zero byte in the first piece", csv(2),
                     "k\n" + std::string(B - 10, 'a') + Z + std::string(20, 'b') + "\n,b\nc\n", {{"k", NUL}}, -1,
                     line2});
    // "k\n" plus B-2 bytes puts the zero byte at index B, the first byte of the second block.
    cases.push_back({"zero byte first in the next block", csv(2), "k\n" + std::string(B - 2, 'a') + Z + ",b\nc\n",
                     {{"k", NUL}}, -1, line2});
    // Indices: comma B-3, quote B-2, 'x' B-1, LF B, 'y' B+1, zero B+2. The zero byte lies inside
    // the open quotes in the second block.
    cases.push_back({"zero byte quoted across refill", csv(3),
                     "k\n" + std::string(B - 5, 'p') + ",\"x\ny" + Z + "\",z\nw\n", {{"k", NUL, NUL}}, -1, line2});
    cases.push_back({"zero byte after a record spanning refills", csv(2), big + "\n" + Z,
                     {{big, NUL}}, -1, line2});
    // The zero byte follows an escaped tab in a record that starts after the 4-byte first line.
    cases.push_back({"pg zero byte across refill", pg(2), "k\tl\n" + esc + "\\\t" + Z + "b\tc\n",
                     {{"k", "l"}}, -1, line2});
    for (const Case& c : cases) {
        for (SearchKind k : kinds()) {
            // B-1 shifts each read's boundary by one byte against the buffer, and 4093 is a read
            // size that does not divide B.
            for (int64_t step : {int64_t(B), int64_t(B - 1), int64_t(4093)}) {
                SCOPED_TRACE(std::string(c.name) + " search " + qorm::search_name(k) + " step " +
                             std::to_string(step));
                Outcome o = run(c.st, c.input, k, step);
                EXPECT_EQ(o.rows, c.rows);
                EXPECT_EQ(o.last, c.last);
                if (c.last < 0) {
                    EXPECT_EQ(o.err, c.err);
                }
            }
        }
    }
}

// The reader fails where it would otherwise report the end, so even complete input must end with a
// read error rather than 0.
TEST(CsvParserRecords, ReadFailureIsAnErrorNotTheEnd) {
    for (SearchKind k : kinds()) {
        for (const std::string& input : {std::string(""), std::string("a,b\n"), std::string("a,b\nc,d"),
                                         std::string(70000, 'x')}) {
            SCOPED_TRACE(std::string(qorm::search_name(k)) + " " + std::to_string(input.size()));
            // For "a,b\nc,d" the record "a,b" comes out. The unfinished "c,d" must not, because
            // the read fails before its end is known. Empty input and 70000 bytes of 'x' give no
            // rows.
            Outcome o = run(csv(2), input, k, 65536, true);
            EXPECT_EQ(o.last, -1);
            EXPECT_NE(o.err.find("read error"), std::string::npos) << o.err;
            // The unfinished record is never handed out.
            for (const auto& r : o.rows) EXPECT_EQ(r[0], "a");
        }
    }
}

// A zero byte anywhere in a record refuses that record, with its number,
// whatever the search and the read size; the records before it come out.
TEST(CsvParserRecords, ZeroByteIsRefused) {
    // A single zero byte.
    const std::string Z(1, '\0');
    const char* const line2 = "Zero byte in the input at line 2";
    std::vector<Case> cases;
    // One zero byte at every position of a record between two good ones,
    // the record's terminator included: the quoted line feed, the doubled
    // quote and the delimiters all lie on both sides of it somewhere.
    const std::string csvrec = "a,\"b\n\"\"c\",d";
    for (size_t i = 0; i <= csvrec.size(); i++) {
        std::string rec = csvrec;
        rec.insert(i, Z);
        cases.push_back({"csv", csv(3), "x,y\n" + rec + "\nz\n", {{"x", "y", NUL}}, -1, line2});
    }
    // 11 bytes again: escaped tab, plain tab, escaped backslash before N, and the \N marker,
    // giving 12 positions.
    const std::string pgrec = "a\\\tb\t\\\\N\t\\N";
    for (size_t i = 0; i <= pgrec.size(); i++) {
        std::string rec = pgrec;
        rec.insert(i, Z);
        cases.push_back({"pgtext", pg(3), "x\ty\tz\n" + rec + "\r\nw\tv\tu\n", {{"x", "y", "z"}}, -1, line2});
    }
    Settings hdr = csv(2);
    hdr.hdr = true;
    // For the block cases, counting from the record's first byte: 13 'a' put the zero at offset
    // 13, with the LF at 14 in the same 16-byte block. 15 'a' put it at offset 15, the block's
    // last byte. 16 'a' put it at offset 16, the first byte of the next block. In the end-of-data
    // case, nothing after "\." is read.
    std::vector<Case> more = {
        {"only a zero byte", csv(1), Z, {}, -1, "Zero byte in the input at line 1"},
        {"zero byte after the last line end", csv(1), "a\n" + Z, {{"a"}}, -1, line2},
        {"zero byte between cr and lf", csv(1), "a\r" + Z + "\n", {{"a"}}, -1, line2},
        // Blocks are counted from the record's first byte.
        {"zero byte then line end in one block", csv(2), "x\n" + std::string(13, 'a') + Z + "\nb,c\nd\n",
         {{"x", NUL}}, -1, line2},
        {"zero byte last in a block", csv(2), "x\n" + std::string(15, 'a') + Z + "\nb\n", {{"x", NUL}}, -1, line2},
        {"zero byte first in a block", csv(2), "x\n" + std::string(16, 'a') + Z + ",b\n", {{"x", NUL}}, -1, line2},
        {"zero byte first in a record", csv(2), std::string(14, 'a') + "\n" + Z + ",b\n",
         {{std::string(14, 'a'), NUL}}, -1, line2},
        {"zero byte in the header", hdr, "h" + Z + "\n1,2\n", {}, -1, "Zero byte in the input at line 1"},
        {"zero bytes after the end-of-data line are not read", pg(1), "a\n\\.\n" + Z + "b\n", {{"a"}}, 0, ""},
        {"many zero bytes", csv(2), "a" + Z + "b,c\n" + std::string(40, '\0') + "\nx,\"" + Z + "\"\n", {}, -1,
         "Zero byte in the input at line 1"},
    };
    // The generated and the hand-written cases run together under every search and read size.
    cases.insert(cases.end(), more.begin(), more.end());
    check_cases(cases);
}

// Every search must report the same matches as the definition: the bytes
// before the block's first zero byte that equal a member of the set.
TEST(SetSearch, AllSearchesGiveTheDefinedMask) {
    // A match at position i sets bit i. Scanning stops at the block's first zero byte, and a zero
    // byte in the set ends the set. For the set ",\"" and the block "a,b\0,c...", only index 1
    // matches, so the mask is 2.
    auto reference = [](const unsigned char* set, const unsigned char* blk) {
        uint32_t m = 0;
        for (int i = 0; i < 16 && blk[i] != 0; i++)
            for (int j = 0; j < 16 && set[j] != 0; j++)
                if (blk[i] == set[j]) m |= 1u << i;
        return m;
    };
    // Includes an empty set (all zero, or zero first), a full 16-byte set, a set holding 0x80 and
    // 0xff, and a set with a zero in its middle, of which only the bytes before the zero count.
    std::vector<std::string> sets = {
        std::string(16, '\0'), std::string("\r\n\"", 3) + std::string(13, '\0'),
        std::string("\r\n", 2) + std::string(14, '\0'), std::string(",\"", 2) + std::string(14, '\0'),
        std::string("\t\\", 2) + std::string(14, '\0'), std::string("\x80\xff", 2) + std::string(14, '\0'),
        std::string("\0,\"", 3) + std::string(13, '\0'), std::string("abcdefghijklmnop", 16),
        std::string("a\0b", 3) + std::string(13, '\0'), std::string("01234", 5) + std::string(11, '\0'),
    };
    // Fixed blocks with zero bytes at the start, the middle and the end, plus blocks with no zero
    // byte at all.
    std::vector<std::string> blocks = {
        std::string(16, '\0'),
        "a,b,c,\"d\"\r\n,,,,,",
        std::string("a,b\0,c,d,e,f,g,h", 16),
        std::string("\0\r\n,\"\t\\\x80\xff,,,,,,,", 16),
        std::string(",,,,,,,,,,,,,,,\0", 16),
        "\xff\x80\x7f\x01\r\n\"\t\\0123abc",
        std::string("ponmlkjihgfedcba", 16),
        std::string("\r\r\r\r\n\n\n\n\"\"\"\"\0\r\n\"", 16),
    };
    // A fixed seed makes the random blocks the same on every run.
    std::mt19937 rng(12345);
    // sizeof alphabet - 1 drops the literal's terminator, leaving 11 bytes, including the explicit
    // leading zero byte.
    const char alphabet[] = "\0\r\n,\"\t\\ab\x80\xff";
    // 2000 random blocks; the even-numbered ones have every zero byte replaced by 'z'.
    for (int n = 0; n < 2000; n++) {
        std::string b(16, ' ');
        for (char& c : b) c = alphabet[rng() % (sizeof alphabet - 1)];
        // Mostly without zero bytes, which real text lacks.
        if (n % 2 == 0)
            for (char& c : b)
                if (c == 0) c = 'z';
        blocks.push_back(b);
    }
    for (const std::string& s : sets) {
        qorm::SetBytes sb = qorm::SetBytes::make(s.data());
        auto swar = qorm::SearchSwar::make(sb);
#if defined(__x86_64__)
        auto sse2 = qorm::SearchSse2::make(sb);
        auto sse42 = qorm::SearchSse42::make(sb);
#endif
        for (const std::string& b : blocks) {
            uint32_t want = reference(reinterpret_cast<const unsigned char*>(s.data()),
                                      reinterpret_cast<const unsigned char*>(b.data()));
            EXPECT_EQ(qorm::SearchSwar::mask(swar, b.data()), want);
#if defined(__x86_64__)
            EXPECT_EQ(qorm::SearchSse2::mask(sse2, b.data()), want);
            // SSE4.2 is checked only when this machine supports it, while SSE2 is checked on every
            // x86-64 build.
            if (qorm::search_available(SearchKind::SSE42)) {
                EXPECT_EQ(qorm::SearchSse42::mask(sse42, b.data()), want);
            }
#endif
        }
    }
}

// Random mixes of the bytes that matter, parsed with every search and
// read size: all must agree with the full-block SWAR parse.
TEST(SetSearch, ParsersAgreeOnRandomInput) {
    // Seed 777 gives the same 300 inputs, each under 200 bytes, on every run.
    std::mt19937 rng(777);
    // '0' here is the digit character, not a zero byte.
    const char alphabet[] = "ab,\"\r\n\t\\N.x0";
    for (int n = 0; n < 300; n++) {
        std::string in;
        size_t len = rng() % 200;
        for (size_t i = 0; i < len; i++) in += alphabet[rng() % (sizeof alphabet - 1)];
        // A zero byte in every third input: it must be refused at the same
        // record however the reads and the blocks fall.
        if (n % 3 == 0 && len > 0) in[rng() % len] = '\0';
        // Quoted CSV, CSV with quoting off, PostgreSQL text with the \N marker, and one-column
        // PostgreSQL text without a marker.
        for (const Settings& st : {csv(4), csv(4, 0), pg(4), pg(1, nullptr)}) {
            // The reference is SWAR with single full-size reads. Every other search and read size
            // must match its rows, final result and message.
            Outcome want = run(st, in, SearchKind::SWAR, 65536);
            for (SearchKind k : kinds()) {
                for (int64_t step : {1, 3, 65536}) {
                    Outcome o = run(st, in, k, step);
                    EXPECT_EQ(o.rows, want.rows) << in;
                    EXPECT_EQ(o.last, want.last) << in;
                    EXPECT_EQ(o.err, want.err) << in;
                }
            }
        }
    }
}

} // namespace
