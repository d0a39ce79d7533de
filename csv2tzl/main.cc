// csv2tzl: loads CSV or PostgreSQL text into a tazel file by the schema of
// a configuration file; with -r prints a tazel file back as text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "Csv2Tzl.h"
#include "conf.h"

static const char* pname = "csv2tzl";
static const char* conffile = nullptr;
static const char* infile = nullptr;
static const char* outfile = nullptr;
static bool reverse = false;
static conf_t* conf = nullptr;

[[noreturn]] static void usage(const char* msg) {
    fprintf(stderr, "%s\n", msg);
    fprintf(stderr, "Usage: %s -c conf [-i infile] [-o outfile] [-r] [-v]\n", pname);
    exit(1);
}

// The byte of a one-character value (0..255), or -1 for none: a value of
// exactly one byte is that byte; "^A" stands for NUL; anything else, the
// empty value included, is none.
static int conf_specialchar(conf_t* c, const char* key) {
    conf_t* e = conf_get(c, key);
    if (e == nullptr || e->value == nullptr) return -1;
    const char* v = e->value;
    if (v[0] != 0 && v[1] == 0) return static_cast<unsigned char>(v[0]);
    if (strcmp(v, "^A") == 0) return 0;
    return -1;
}

static const char* conf_value(conf_t* c, const char* key) {
    conf_t* e = conf_get(c, key);
    return e ? e->value : nullptr;
}

int main(int argc, char** argv) {
    // An exec with no arguments leaves argv[0] null (empty on newer kernels).
    if (argc > 0 && argv[0] && argv[0][0]) pname = argv[0];
    int opt;
    while ((opt = getopt(argc, argv, "rvi:o:c:")) != -1) {
        switch (opt) {
        case 'c': conffile = optarg; break;
        case 'i': infile = optarg; break;
        case 'o': outfile = optarg; break;
        case 'r': reverse = true; break;
        case 'v': verbose = 1; break;
        default: {
            char buf[100];
            snprintf(buf, sizeof buf, "Unknown option %c", opt);
            usage(buf);
        }
        }
    }
    if (conffile == nullptr) usage("Missing -c conf");
    int err = conf_load(&conf, conffile);
    if (err != 0) {
        fprintf(stderr, "ERROR: %s while loading conf file", strerror(err));
        exit(1);
    }
    qorm::CsvParser::Mode mode = qorm::CsvParser::CSV;
    if (const char* m = conf_value(conf, "mode")) {
        if (strcmp(m, "csv") == 0) {
            mode = qorm::CsvParser::CSV;
        } else if (strcmp(m, "pgtext") == 0) {
            mode = qorm::CsvParser::PGTEXT;
        } else {
            fprintf(stderr, "ERROR: bad config value for 'mode'\n");
            exit(1);
        }
    }
    const char* cols = conf_value(conf, "column");
    if (cols == nullptr) {
        fprintf(stderr, "ERROR: missing config value for 'column'\n");
        exit(1);
    }
    qorm::Csv2Tzl* cv = new qorm::Csv2Tzl(mode, cols);
    qorm::CsvParser& p = cv->parser();
    if (mode == qorm::CsvParser::PGTEXT) {
        int d = conf_specialchar(conf, "pgtext.delimiter");
        p.set_delim(d >= 0 ? char(d) : '\t');
        const char* np = conf_value(conf, "pgtext.null");
        if (np && *np) p.set_pg_null_print(np);
    } else {
        int d = conf_specialchar(conf, "csv.delimiter");
        if (d >= 0) p.set_delim(char(d));
        int q = conf_specialchar(conf, "csv.quote");
        p.set_quote(q >= 0 ? char(q) : '"');
        if (const char* h = conf_value(conf, "csv.header")) p.set_hdr_line(strcmp(h, "1") == 0);
        const char* np = conf_value(conf, "csv.null");
        if (np && *np) p.set_pg_null_print(np);
    }
    const char* in = infile ? infile : "/dev/stdin";
    const char* out = outfile ? outfile : "/dev/stdout";
    if (reverse) {
        if (verbose) {
            fprintf(stderr, "Calling tzl2csv %s -> %s\n", in, out);
            fprintf(stderr, "Schema: %s\n", cols);
        }
        cv->tzl2csv(infile, outfile);
    } else {
        if (verbose) {
            fprintf(stderr, "Calling csv2tzl %s -> %s\n", in, out);
            fprintf(stderr, "Schema: %s\n", cols);
        }
        cv->csv2tzl(infile, outfile);
    }
    delete cv;
    conf_free(conf);
    return 0;
}
