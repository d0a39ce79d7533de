// Loading delimited text into a tazel file, and printing a
// tazel file back as comma-separated text.
#include "Csv2Tzl.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// Turns one non-empty field into the value of column type typ; a text that
// does not convert prints its message and ends the process.
static void convert_field(tzl_typ_t typ, const char* f, tzl_datum_t* v) {
    int64_t x;
    double d;
    switch (typ) {
    case TZL_TYP_BOOL:
        v->b = strcmp(f, "true") == 0 || strcmp(f, "t") == 0 || strcmp(f, "1") == 0;
        return;
    case TZL_TYP_INT16:
        if (!TextConv::to_int(f, INT16_MIN, INT16_MAX, &x)) break;
        v->s = int16_t(x);
        return;
    case TZL_TYP_INT32:
    case TZL_TYP_DATE:
    case TZL_TYP_TIME_MILLIS:
        if (!TextConv::to_int(f, INT32_MIN, INT32_MAX, &x)) break;
        v->i = int32_t(x);
        return;
    case TZL_TYP_INT64:
    case TZL_TYP_TIMESTAMP_MILLIS:
        if (!TextConv::to_int(f, INT64_MIN, INT64_MAX, &x)) break;
        v->I = x;
        return;
    case TZL_TYP_FLOAT:
        if (!TextConv::to_double(f, &d)) break;
        v->f = float(d);
        return;
    case TZL_TYP_DOUBLE:
        if (!TextConv::to_double(f, &d)) break;
        v->F = d;
        return;
    case TZL_TYP_CSTR:
        v->t = f; // the writer copies it
        return;
    case TZL_TYP_DEC64:
        if (TextConv::to_dec64(f, &v->dec64)) return;
        fprintf(stderr, "cannot parse dec64 %s\n", f);
        OS::exit(1);
    case TZL_TYP_DEC128:
        if (TextConv::to_dec128(f, &v->dec128)) return;
        fprintf(stderr, "cannot parse dec128 %s\n", f);
        OS::exit(1);
    default:
        fprintf(stderr, "Unsupported tzl type %d\n", int(typ));
        OS::exit(1);
    }
    if (typ == TZL_TYP_FLOAT || typ == TZL_TYP_DOUBLE) {
        fprintf(stderr, "cannot parse double %s\n", f);
    } else {
        fprintf(stderr, "cannot parse int %s\n", f);
    }
    OS::exit(1);
}

// Ends the process when the output path names the input file (by any name:
// the same path, a hard or symbolic link, /dev/stdout redirected onto it).
// Opening it for writing would empty the input before it is read, so the
// check runs before the output is opened.  Only a regular file is at risk:
// a terminal or a pipe may be input and output at once.
static void refuse_same_file(const struct stat& in, const char* out) {
    struct stat o;
    if (stat(out, &o) != 0) return; // nothing there yet: it will be created
    if (S_ISREG(in.st_mode) && in.st_dev == o.st_dev && in.st_ino == o.st_ino) {
        fprintf(stderr, "Output file %s is the input file\n", out);
        OS::exit(1);
    }
}

// Ends the process with msg and why the writer failed: the system's reason
// after an I/O error (errno as the library left it), else the code.
[[noreturn]] static void writer_failed(const char* msg, int rc) {
    const int err = errno;
    if (rc == TZL_ERR_IO && err != 0) {
        fprintf(stderr, "%s: %s\n", msg, strerror(err));
    } else if (rc == TZL_ERR_NOMEM) {
        fprintf(stderr, "%s: %s\n", msg, strerror(ENOMEM));
    } else {
        fprintf(stderr, "%s: tzlerror %d\n", msg, rc);
    }
    OS::exit(1);
}

int Csv2Tzl::csv2tzl(const char* ifn, const char* ofn) {
    const char* in = ifn ? ifn : "/dev/stdin";
    const char* out = ofn ? ofn : "/dev/stdout";
    int fd = FS::open_file(in, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "Cannot open input file %s: %s\n", in, strerror(errno));
        OS::exit(1);
    }
    struct stat ist;
    if (fstat(fd, &ist) == 0) refuse_same_file(ist, out);
    FileReader reader(fd);
    m_parser.start(&reader);

    const int32_t ncol = m_schema.ncols();
    const tzl_coldef_t* cd = m_schema.coldef();
    if (ncol == 0) {
        fprintf(stderr, "csv2tzl has no columns.\n");
        OS::exit(10);
    }
    // The earlier file under the output's name stays until this one is
    // whole; any failure from here on leaves it as it was.
    OutputFile of(out);
    tzl_t* w = nullptr;
    int rc = tzl_create(&w, of.write_path());
    if (rc != TZL_OK) {
        int err = errno;
        fprintf(stderr, "tzl_create %s failed with tzlerror %d.\n", out, rc);
        if (rc == TZL_ERR_IO) {
            errno = err;
            perror("tzl_create");
        }
        OS::exit(1);
    }
    for (int32_t i = 0; i < ncol; i++) {
        if (tzl_create_column(w, cd[i].name, cd[i].typ, cd[i].zflag, cd[i].nflag) != TZL_OK) {
            fprintf(stderr, "tzl_create_column failed\n");
            OS::exit(1);
        }
    }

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
            convert_field(cd[i].typ, f, &values[size_t(i)]);
        }
        if ((rc = tzl_append(w, ncol, values.data(), isnull.get())) != TZL_OK) writer_failed("Tzl insert error", rc);
        nrow++;
    }
    if (r < 0) {
        fprintf(stderr, "CSV Parsing error: %s\n", m_parser.err_msg().c_str());
        OS::exit(1);
    }
    if ((rc = tzl_close(w)) != TZL_OK) writer_failed("Cannot close tzl", rc);
    if (!of.commit()) writer_failed("Cannot close tzl", TZL_ERR_IO);
    return nrow > INT_MAX ? INT_MAX : int(nrow);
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
// every exit path flushes the complete lines first.  A failed write is
// always reported.
class Output {
public:
    Output(const char* path) : m_path(path), m_of(path), m_fp(open_output(path, m_of)) {
        if (m_fp == nullptr) {
            fprintf(stderr, "Cannot open output file %s: %s\n", path, strerror(errno));
            OS::exit(1);
        }
        setvbuf(m_fp, nullptr, _IOFBF, 1 << 20);
        m_line.reserve(4096);
    }
    std::string& line() { return m_line; }
    void end_line() {
        m_line.push_back('\n');
        if (fwrite(m_line.data(), 1, m_line.size(), m_fp) != m_line.size()) fail();
        m_line.clear();
    }
    void flush() {
        if (fflush(m_fp) != 0) fail();
    }
    // Prints msg after the complete lines reached the output, then exits.
    [[noreturn]] void die(const char* msg) {
        m_line.clear();
        if (fflush(m_fp) != 0) fail();
        fputs(msg, stderr);
        OS::exit(1);
    }
    void close() {
        if (fflush(m_fp) != 0 || ferror(m_fp)) fail();
        FILE* fp = m_fp;
        m_fp = nullptr;
        if (fclose(fp) != 0 || !m_of.commit()) {
            fprintf(stderr, "Cannot close output file %s: %s\n", m_path, strerror(errno));
            OS::exit(1);
        }
    }

private:
    [[noreturn]] void fail() {
        fprintf(stderr, "Cannot write output file %s: %s\n", m_path, strerror(errno));
        OS::exit(1);
    }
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

// Prints the rows of one fetch, each line whole.  Returns the column of the
// first page found corrupt, or -1 when every row was printed.
int print_rows(Output& o, tzl_rowcur_t* cur, const tzl_coldef_t* cd, int ncol,
               tzl_page_t** pages) {
    // The values are read as the file's column types say: a page of
    // another type is as corrupt as one the cursor refuses.
    int bad = -1;
    for (int c = 0; c < ncol && bad < 0; c++)
        if (pages[c]->typ != int32_t(cd[c].typ)) bad = c;
    if (tzl_rowcur_start(cur, ncol, pages) != TZL_OK && (bad < 0 || cur->badpage < bad))
        bad = cur->badpage;
    if (bad >= 0) return bad;
    std::string& line = o.line();
    for (int32_t r = 0; r < cur->nrow; r++) {
        for (int c = 0; c < ncol; c++) {
            const char* v;
            bool null;
            const int32_t span = tzl_rowcur_take(cur, c, &v, &null);
            if (span < 0) return c;
            if (!null && !append_value(line, cd[c].typ, v, span)) {
                char msg[128];
                snprintf(msg, sizeof msg, "Unsupported tzl type %s\n", tzl_typ_str(cd[c].typ));
                o.die(msg);
            }
            if (c + 1 < ncol) line.push_back(',');
        }
        o.end_line();
    }
    return -1;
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
        fprintf(stderr, "INFO: -- Col[%d]: %s %s\n", i, cd[i].name, tzl_typ_str(cd[i].typ));
        fprintf(stderr, "INFO: -- defined by schema: %s %s\n", sd[i].name, tzl_typ_str(sd[i].typ));
    }
    fputs(banner, stderr);
}

} // namespace

int Csv2Tzl::tzl2csv(const char* ifn, const char* ofn) {
    const char* in = ifn ? ifn : "/dev/stdin";
    const char* out = ofn ? ofn : "/dev/stdout";
    tzl_scan_t* sc = nullptr;
    int rc = tzl_scan_open(&sc, in);
    if (rc != TZL_OK) {
        fprintf(stderr, "Cannot open tzl file %s: %s\n", in, open_reason(rc, in));
        OS::exit(1);
    }
    struct stat ist;
    if (stat(in, &ist) == 0) refuse_same_file(ist, out);
    int ncol = 0;
    const tzl_coldef_t* cd = nullptr;
    if (tzl_scan_coldef(&ncol, &cd, sc) != TZL_OK || ncol != m_schema.ncols()) {
        fprintf(stderr, "Cannot get num of col.\n");
        OS::exit(1);
    }
    if (verbose) print_meta(cd, m_schema.coldef(), ncol);
    for (int i = 0; i < ncol; i++) {
        if (tzl_scan_add_required(sc, cd[i].name) != TZL_OK) {
            fprintf(stderr, "tzl_scan_add_required failed\n");
            OS::exit(1);
        }
    }
    Output o(out);
    std::vector<tzl_colcur_t> col(static_cast<size_t>(ncol));
    tzl_rowcur_t cur;
    tzl_rowcur_init(&cur, col.data(), ncol);
    int64_t total = 0;
    for (;;) {
        int npage = 0;
        tzl_page_t** pages = nullptr;
        int rc = tzl_scan_next(sc, &npage, &pages, true);
        if (rc == TZL_END) break;
        if (rc != TZL_OK || npage != ncol) o.die("TZL read error\n");
        const int bad = print_rows(o, &cur, cd, ncol, pages);
        // The message names the column whatever the length of the path.
        if (bad >= 0)
            o.die(("Corrupt page of column " + std::to_string(bad) + " in tzl file " + in + "\n").c_str());
        // Whole row groups reach the output as they are done.
        o.flush();
        total += cur.nrow;
    }
    if (tzl_scan_close(sc) != TZL_OK) o.die("tzl_scan_close failed\n");
    o.close();
    return total > INT_MAX ? INT_MAX : int(total);
}

} // namespace qorm
