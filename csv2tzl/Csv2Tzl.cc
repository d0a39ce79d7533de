// Loading delimited text into a tazel file, and printing a
// tazel file back as comma-separated text.
#include "Csv2Tzl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FS.h"
#include "FileReader.h"
#include "OutputFile.h"
#include "TextConv.h"

int verbose = 0;

namespace qorm {

Csv2Tzl::Csv2Tzl(CsvParser::Mode mode, const char* cols)
    : m_schema(cols), m_parser(mode, m_schema.ncols()) {}

Status Csv2Tzl::make(CsvParser::Mode mode, const char* cols, std::unique_ptr<Csv2Tzl>* out) {
    std::unique_ptr<Csv2Tzl> cv(new Csv2Tzl(mode, cols));
    Status st = cv->m_schema.status();
    if (st.ok()) *out = std::move(cv);
    return st;
}

// Turns one non-empty field into the value of column type typ.  False when
// the text does not convert; field_error says why.  Runs for every field:
// it neither allocates nor formats.
static inline bool convert_field(tzl_typ_t typ, const char* f, tzl_datum_t* v) {
    int64_t x;
    double d;
    switch (typ) {
    case TZL_TYP_BOOL:
        return TextConv::to_bool(f, &v->b);
    case TZL_TYP_INT16:
        if (!TextConv::to_int(f, INT16_MIN, INT16_MAX, &x)) return false;
        v->s = int16_t(x);
        return true;
    case TZL_TYP_INT32:
    case TZL_TYP_DATE:
    case TZL_TYP_TIME_MILLIS:
        if (!TextConv::to_int(f, INT32_MIN, INT32_MAX, &x)) return false;
        v->i = int32_t(x);
        return true;
    case TZL_TYP_INT64:
    case TZL_TYP_TIMESTAMP_MILLIS:
        if (!TextConv::to_int(f, INT64_MIN, INT64_MAX, &x)) return false;
        v->I = x;
        return true;
    case TZL_TYP_FLOAT:
        if (!TextConv::to_double(f, &d)) return false;
        v->f = float(d);
        return true;
    case TZL_TYP_DOUBLE:
        if (!TextConv::to_double(f, &d)) return false;
        v->F = d;
        return true;
    case TZL_TYP_CSTR:
        v->t = f; // the writer copies it
        return true;
    case TZL_TYP_DEC64:
        return TextConv::to_dec64(f, &v->dec64);
    case TZL_TYP_DEC128:
        return TextConv::to_dec128(f, &v->dec128);
    default:
        return false;
    }
}

// The message for a field that convert_field refused: the text it has
// always had, then where the field stands, so that a bad value can be found
// in a long input.  line counts records as the parser's messages do; the
// field and the name are shown escaped, so the message stays one line.
static Status field_error(tzl_typ_t typ, const char* f, int64_t line, const char* col) {
    const long long ln = line;
    const char* kind;
    switch (typ) {
    case TZL_TYP_BOOL: kind = "bool"; break;
    case TZL_TYP_INT16:
    case TZL_TYP_INT32:
    case TZL_TYP_DATE:
    case TZL_TYP_TIME_MILLIS:
    case TZL_TYP_INT64:
    case TZL_TYP_TIMESTAMP_MILLIS: kind = "int"; break;
    case TZL_TYP_FLOAT:
    case TZL_TYP_DOUBLE: kind = "double"; break;
    case TZL_TYP_DEC64: kind = "dec64"; break;
    case TZL_TYP_DEC128: kind = "dec128"; break;
    default:
        return Status::fail(1, "Unsupported tzl type %d (line %lld, column %s)\n", int(typ), ln,
                            shown(col).c_str());
    }
    return Status::fail(1, "cannot parse %s %s (line %lld, column %s)\n", kind, shown(f).c_str(), ln,
                        shown(col).c_str());
}

// What the row takes in the writer: a text its bytes and a NUL (a null
// text one byte), every other value its type's width, nulls included.
static int64_t row_bytes(const tzl_coldef_t* cd, int32_t ncol, const tzl_datum_t* values,
                         const bool* isnull) {
    int64_t n = 0;
    for (int32_t i = 0; i < ncol; i++) {
        const int32_t w = tzl_typlen(cd[i].typ);
        if (w == -2)
            n += isnull[i] ? 1 : int64_t(strlen(values[i].t)) + 1;
        else
            n += w == -1 ? 4 : w; // a byte string's length: only nulls reach the writer
    }
    return n;
}

// Ends the run with msg, the output path as given and why the writer
// failed: the system's reason after an I/O error (errno as the library
// left it), else the code.
static Status writer_failed(const char* msg, const char* path, int rc) {
    const int err = errno;
    if (rc == TZL_ERR_IO && err != 0) return Status::fail(1, "%s %s: %s\n", msg, path, strerror(err));
    if (rc == TZL_ERR_NOMEM) return Status::fail(1, "%s %s: %s\n", msg, path, strerror(ENOMEM));
    return Status::fail(1, "%s %s: tzlerror %d\n", msg, path, rc);
}

// Refuses an output path that names the input file (by any name: the same
// path, a hard or symbolic link, /dev/stdout redirected onto it).  Opening
// it for writing would empty the input before it is read, so the check
// runs before the output is opened.  Only a regular file is at risk: a
// terminal or a pipe may be input and output at once.
static Status refuse_same_file(const struct stat& in, const char* out) {
    struct stat o;
    if (stat(out, &o) != 0) return Status(); // nothing there yet: it will be created
    if (S_ISREG(in.st_mode) && in.st_dev == o.st_dev && in.st_ino == o.st_ino)
        return Status::fail(1, "Output file %s is the input file\n", out);
    return Status();
}

Status Csv2Tzl::csv2tzl(const char* ifn, const char* ofn, int64_t* ret_nrow) {
    const char* in = ifn ? ifn : "/dev/stdin";
    const char* out = ofn ? ofn : "/dev/stdout";
    int fd = FS::open_file(in, O_RDONLY);
    if (fd < 0) return Status::fail(1, "Cannot open input file %s: %s\n", in, strerror(errno));
    FileReader reader(fd);
    struct stat ist;
    if (fstat(fd, &ist) == 0) {
        Status st = refuse_same_file(ist, out);
        if (!st.ok()) return st;
    }
    m_parser.start(&reader);

    const int32_t ncol = m_schema.ncols();
    const tzl_coldef_t* cd = m_schema.coldef();
    if (ncol == 0) return Status(10, "csv2tzl has no columns.\n");
    Status st = m_schema.check_unique_names();
    if (!st.ok()) return st;
    // The earlier file under the output's name stays until this one is
    // whole; any failure from here on leaves it as it was.
    OutputFile of(out);
    tzl_t* w = nullptr;
    int rc = tzl_create(&w, of.write_path());
    if (rc != TZL_OK) {
        int err = errno;
        if (rc == TZL_ERR_IO)
            return Status::fail(1, "tzl_create %s failed with tzlerror %d.\ntzl_create: %s\n", out, rc,
                                strerror(err));
        return Status::fail(1, "tzl_create %s failed with tzlerror %d.\n", out, rc);
    }
    for (int32_t i = 0; i < ncol; i++) {
        // A refused column frees the writer.
        if (tzl_create_column(w, cd[i].name, cd[i].typ, cd[i].zflag, cd[i].nflag) != TZL_OK)
            return Status(1, "tzl_create_column failed\n");
    }
    // A failure from here on leaves the writer as it is: closing it would
    // finish a file that is not whole.
    m_failed_writer = w;

    std::vector<char*> fields(size_t(ncol), nullptr);
    std::unique_ptr<bool[]> isnull(new bool[size_t(ncol)]());
    std::vector<tzl_datum_t> values(static_cast<size_t>(ncol));
    memset(values.data(), 0, values.size() * sizeof(tzl_datum_t));
    int64_t nrow = 0;
    int32_t r;
    while ((r = m_parser.next(fields.data())) == 1) {
        for (int32_t i = 0; i < ncol; i++) {
            const char* f = fields[size_t(i)];
            if (f == nullptr || *f == 0) {
                isnull[size_t(i)] = true;
                continue;
            }
            isnull[size_t(i)] = false;
            if (!convert_field(cd[i].typ, f, &values[size_t(i)]))
                return field_error(cd[i].typ, f, m_parser.line_no(), cd[i].name);
        }
        if ((rc = tzl_append(w, ncol, values.data(), isnull.get())) != TZL_OK) {
            if (rc != TZL_ERR_INVAL) return writer_failed("Tzl insert error on", out, rc);
            // The writer takes any sound row up to its size limit, so a
            // refused one is too large; the parser's own limit is on the
            // text, which can be smaller than what the row takes.
            const long long ln = m_parser.line_no();
            const int64_t sz = row_bytes(cd, ncol, values.data(), isnull.get());
            if (sz > TZL_ROW_MAXBYTE)
                return Status::fail(1,
                                    "Tzl insert error: tzlerror %d: the row takes %lld bytes, more than "
                                    "the %lld a row may take (line %lld)\n",
                                    rc, (long long)sz, (long long)TZL_ROW_MAXBYTE, ln);
            return Status::fail(1, "Tzl insert error: tzlerror %d (line %lld)\n", rc, ln);
        }
        nrow++;
    }
    if (r < 0) return Status::fail(1, "CSV Parsing error: %s\n", m_parser.err_msg().c_str());
    m_failed_writer = nullptr;
    if ((rc = tzl_close(w)) != TZL_OK) return writer_failed("Cannot close tzl file", out, rc);
    if (!of.commit()) return writer_failed("Cannot close tzl file", out, TZL_ERR_IO);
    if (ret_nrow) *ret_nrow = nrow;
    return Status();
}

// ---- tazel file to text ----

namespace {

// Where the output stream goes: standard output through its descriptor,
// never reopened by name (that would truncate a file opened for appending,
// ">> out.csv"); a regular file through its temporary; anything else by
// its path.
FILE* open_output(const char* path, const OutputFile& of) {
    if (strcmp(path, "/dev/stdout") == 0) return fdopen(dup(STDOUT_FILENO), "w");
    if (of.fd() >= 0) return fdopen(dup(of.fd()), "w");
    return fopen(path, "w");
}

// The output of tzl2csv: lines are built whole, then handed to the stream,
// so an error never leaves half a line behind.  A regular file appears
// under its name only when the whole text is there; on any other output
// every failure flushes the complete lines first.  A failed write is
// always reported.
class Output {
public:
    explicit Output(const char* path) : m_path(path), m_of(path), m_fp(nullptr) {}
    ~Output() {
        if (m_fp) fclose(m_fp);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    Status open() {
        m_fp = open_output(m_path, m_of);
        if (m_fp == nullptr) return Status::fail(1, "Cannot open output file %s: %s\n", m_path, strerror(errno));
        setvbuf(m_fp, nullptr, _IOFBF, 1 << 20);
        m_line.reserve(4096);
        return Status();
    }
    std::string& line() { return m_line; }
    // False when the write failed: write_error() then says why.
    bool end_line() {
        m_line.push_back('\n');
        if (fwrite(m_line.data(), 1, m_line.size(), m_fp) != m_line.size()) return false;
        m_line.clear();
        return true;
    }
    Status flush() {
        if (fflush(m_fp) != 0) return write_error();
        return Status();
    }
    // The failure msg, once the complete lines reached the output.
    Status stop(const char* msg) {
        m_line.clear();
        if (fflush(m_fp) != 0) return write_error();
        return Status(1, msg);
    }
    Status close() {
        if (fflush(m_fp) != 0 || ferror(m_fp)) return write_error();
        FILE* fp = m_fp;
        m_fp = nullptr;
        if (fclose(fp) != 0 || !m_of.commit())
            return Status::fail(1, "Cannot close output file %s: %s\n", m_path, strerror(errno));
        return Status();
    }
    // Why the last write failed; call right after it, errno is its.
    Status write_error() const {
        return Status::fail(1, "Cannot write output file %s: %s\n", m_path, strerror(errno));
    }

private:
    const char* m_path;
    OutputFile m_of;
    FILE* m_fp;
    std::string m_line;
};

void append_int(std::string& s, int64_t v) {
    char buf[24];
    char* e = buf + sizeof buf;
    char* p = e;
    uint64_t u = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) *--p = '-';
    s.append(p, size_t(e - p));
}

template <class T>
T load(const char* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Appends the text of one value of type typ (v its bytes in the page, span
// their count); false for a type this quick look does not print.
inline bool append_value(std::string& line, tzl_typ_t typ, const char* v, int32_t span) {
    char buf[64]; // a %g number or either decimal's text
    static_assert(sizeof buf >= TZL_DEC128_STRLEN, "the longest decimal text fits");
    switch (typ) {
    case TZL_TYP_CSTR:
        line.append(v, size_t(span - 1));
        return true;
    case TZL_TYP_BOOL:
        line.append(*v ? "true" : "false");
        return true;
    case TZL_TYP_INT16:
        append_int(line, load<int16_t>(v));
        return true;
    case TZL_TYP_INT32:
    case TZL_TYP_DATE:
    case TZL_TYP_TIME_MILLIS:
        append_int(line, load<int32_t>(v));
        return true;
    case TZL_TYP_INT64:
    case TZL_TYP_TIMESTAMP_MILLIS:
        append_int(line, load<int64_t>(v));
        return true;
    case TZL_TYP_FLOAT:
        line.append(buf, size_t(snprintf(buf, sizeof buf, "%g", double(load<float>(v)))));
        return true;
    case TZL_TYP_DOUBLE:
        line.append(buf, size_t(snprintf(buf, sizeof buf, "%g", load<double>(v))));
        return true;
    case TZL_TYP_DEC64:
        tzl_dec64_to_string(buf, load<decDouble>(v));
        line.append(buf);
        return true;
    case TZL_TYP_DEC128:
        tzl_dec128_to_string(buf, load<decQuad>(v));
        line.append(buf);
        return true;
    default:
        return false;
    }
}

// Prints the rows of one fetch, each line whole.  Sets *bad to the column
// of the first page found corrupt, else to -1 when every row was printed;
// a failure to print is returned.
Status print_rows(Output& o, tzl_rowcur_t* cur, const tzl_coldef_t* cd, int ncol,
                  tzl_page_t** pages, int* bad) {
    // The values are read as the file's column types say: a page of
    // another type is as corrupt as one the cursor refuses.
    *bad = -1;
    for (int c = 0; c < ncol && *bad < 0; c++)
        if (pages[c]->typ != int32_t(cd[c].typ)) *bad = c;
    if (tzl_rowcur_start(cur, ncol, pages) != TZL_OK && (*bad < 0 || cur->badpage < *bad))
        *bad = cur->badpage;
    if (*bad >= 0) return Status();
    std::string& line = o.line();
    for (int32_t r = 0; r < cur->nrow; r++) {
        for (int c = 0; c < ncol; c++) {
            const char* v;
            bool null;
            const int32_t span = tzl_rowcur_take(cur, c, &v, &null);
            if (span < 0) {
                *bad = c;
                return Status();
            }
            if (!null && !append_value(line, cd[c].typ, v, span)) {
                char msg[128];
                snprintf(msg, sizeof msg, "Unsupported tzl type %s\n", tzl_typ_str(cd[c].typ));
                return o.stop(msg);
            }
            if (c + 1 < ncol) line.push_back(',');
        }
        if (!o.end_line()) return o.write_error();
    }
    return Status();
}

// Why a file to print did not open as a table (rc of tzl_scan_open, errno
// as it left it).  Every read of a scan is at an offset it chooses, so a
// pipe or a device is refused before anything is read.
const char* open_reason(int rc, const char* path) {
    const int err = errno;
    struct stat st;
    if (rc == TZL_ERR_FORMAT) return "not a tazel file";
    if (rc == TZL_ERR_NOMEM) return strerror(ENOMEM);
    if (rc != TZL_ERR_IO) {
        static char other[32];
        snprintf(other, sizeof other, "tzlerror %d", rc);
        return other;
    }
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return "the input must be a file that can be read at any offset";
    if (err == ENOENT && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return "not a split directory (no meta.tzlx)";
    return err != 0 ? strerror(err) : "not a tazel file"; // 0: shorter than its records say
}

// The file's columns beside the schema's, for -v.
void print_meta(const tzl_coldef_t* cd, const tzl_coldef_t* sd, int ncol) {
    const char* banner = "================= tzl to csv: meta  ======================== \n";
    fputs(banner, stderr);
    for (int i = 0; i < ncol; i++) {
        fprintf(stderr, "INFO: -- Col[%d]: %s %s\n", i, shown(cd[i].name).c_str(), tzl_typ_str(cd[i].typ));
        fprintf(stderr, "INFO: -- defined by schema: %s %s\n", shown(sd[i].name).c_str(),
                tzl_typ_str(sd[i].typ));
    }
    fputs(banner, stderr);
}

} // namespace

Status Csv2Tzl::tzl2csv(const char* ifn, const char* ofn, int64_t* ret_nrow) {
    const char* in = ifn ? ifn : "/dev/stdin";
    const char* out = ofn ? ofn : "/dev/stdout";
    tzl_scan_t* scan = nullptr;
    const int rc = tzl_scan_open(&scan, in);
    if (rc != TZL_OK) return Status::fail(1, "Cannot open tzl file %s: %s\n", in, open_reason(rc, in));
    std::unique_ptr<tzl_scan_t, int (*)(tzl_scan_t*)> sc(scan, tzl_scan_close);
    struct stat ist;
    if (stat(in, &ist) == 0) {
        Status st = refuse_same_file(ist, out);
        if (!st.ok()) return st;
    }
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    if (tzl_scan_coldef(&ncol, &cd, sc.get()) != TZL_OK) return Status(1, "Cannot get num of col.\n");
    if (ncol != m_schema.ncols())
        return Status::fail(1, "Cannot get num of col.: %d in the file, %d in the configuration\n", ncol,
                            static_cast<int>(m_schema.ncols()));
    if (verbose) print_meta(cd, m_schema.coldef(), ncol);
    for (int i = 0; i < ncol; i++) {
        if (tzl_scan_add_required(sc.get(), cd[i].name) == TZL_OK) continue;
        // Only the first of two columns of one name can be required: the
        // file (made elsewhere; our writer refuses one) cannot be printed.
        for (int k = 0; k < i; k++)
            if (strcmp(cd[k].name, cd[i].name) == 0)
                return Status::fail(1, "tzl_scan_add_required failed: two columns named %s\n",
                                    shown(cd[i].name).c_str());
        return Status(1, "tzl_scan_add_required failed\n");
    }
    Output o(out);
    Status st = o.open();
    if (!st.ok()) return st;
    std::vector<tzl_colcur_t> col(static_cast<size_t>(ncol));
    tzl_rowcur_t cur;
    tzl_rowcur_init(&cur, col.data(), ncol);
    int64_t total = 0;
    for (;;) {
        int npage = 0;
        tzl_page_t** pages = nullptr;
        int rc = tzl_scan_next(sc.get(), &npage, &pages, true);
        if (rc == TZL_END) break;
        if (rc != TZL_OK || npage != ncol) return o.stop("TZL read error\n");
        int bad;
        if (!(st = print_rows(o, &cur, cd, ncol, pages, &bad)).ok()) return st;
        // The message names the column whatever the length of the path.
        if (bad >= 0)
            return o.stop(("Corrupt page of column " + std::to_string(bad) + " in tzl file " + in + "\n").c_str());
        // Whole row groups reach the output as they are done.
        if (!(st = o.flush()).ok()) return st;
        total += cur.nrow;
    }
    if (tzl_scan_close(sc.release()) != TZL_OK) return o.stop("tzl_scan_close failed\n");
    if (!(st = o.close()).ok()) return st;
    if (ret_nrow) *ret_nrow = total;
    return Status();
}

} // namespace qorm
