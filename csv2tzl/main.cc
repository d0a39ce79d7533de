// csv2tzl: loads CSV or PostgreSQL text into a tazel file by the schema of
// a configuration file; with -r prints a tazel file back as text.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Csv2Tzl.h"
#include "conf.h"
#include "tzl.h"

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

// A refused value as its message shows it: an empty one would leave
// nothing to see.
static std::string value_shown(const char* v) {
    return *v ? qorm::shown(v) : "\"\"";
}

// accepted: what the key takes, for the end of the message.
[[noreturn]] static void bad_conf_value(const conf_t* c, const char* accepted) {
    fprintf(stderr, "ERROR: invalid value in config file for key %s on line %d: %s (%s)\n",
            qorm::shown(c->key).c_str(), c->lineno, value_shown(c->value).c_str(), accepted);
    exit(1);
}

// A misspelt key would otherwise leave its setting at the default without
// a word.  The keys of the mode not chosen are known, so they stay quiet.
static void warn_unknown_keys(const conf_t* lst) {
    static const char* const known[] = {"mode",     "column",   "csv.delimiter",    "csv.quote",
                                        "csv.header", "csv.null", "pgtext.delimiter", "pgtext.null"};
    for (const conf_t* c = lst; c; c = c->next) {
        bool found = false;
        for (const char* k : known) found = found || strcmp(c->key, k) == 0;
        if (!found)
            fprintf(stderr, "WARNING: unknown key (%s) in config file on line %d ... ignored.\n",
                    qorm::shown(c->key).c_str(), c->lineno);
    }
}

// The byte of a one-character value (0..255), or -1 when the key is
// absent: a value of exactly one byte is that byte; "^A" stands for NUL.
// Any other value, the empty one included, is refused: "semicolon" read
// as its first letter would split every record in the wrong place.
static int conf_specialchar(conf_t* c, const char* key) {
    conf_t* e = conf_get(c, key);
    if (e == nullptr) return -1;
    const char* v = e->value;
    if (v[0] != 0 && v[1] == 0) return static_cast<unsigned char>(v[0]);
    if (strcmp(v, "^A") == 0) return 0;
    bad_conf_value(e, "one character, or ^A for none");
}

// The header flag: 0 or 1 as a whole number ("01" is 1); "true" or "yes"
// would otherwise load the header as a data row.
static bool conf_header(conf_t* c) {
    conf_t* e = conf_get(c, "csv.header");
    if (e == nullptr) return false;
    int64_t v;
    if (tzl_int_from_text(&v, e->value, 0, 1, 0) != TZL_OK) bad_conf_value(e, "0 or 1");
    return v == 1;
}

// The converter's failures come back here: printed, then the exit.
static void die_on(const qorm::Status& st) {
    if (st.ok()) return;
    fputs(st.msg().c_str(), stderr);
    exit(st.code());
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
    int zero_line = 0;
    int err = conf_load_ex(&conf, conffile, &zero_line);
    if (err == EINVAL && zero_line > 0) {
        fprintf(stderr, "ERROR: conf file %s is not text: a zero byte on line %d\n", conffile, zero_line);
        exit(1);
    }
    if (err != 0) {
        fprintf(stderr, "ERROR: %s while loading conf file %s\n", strerror(err), conffile);
        exit(1);
    }
    warn_unknown_keys(conf);
    qorm::CsvParser::Mode mode = qorm::CsvParser::CSV;
    if (const char* m = conf_value(conf, "mode")) {
        if (strcmp(m, "csv") == 0) {
            mode = qorm::CsvParser::CSV;
        } else if (strcmp(m, "pgtext") == 0) {
            mode = qorm::CsvParser::PGTEXT;
        } else {
            fprintf(stderr, "ERROR: bad config value for 'mode': %s (csv or pgtext)\n",
                    value_shown(m).c_str());
            exit(1);
        }
    }
    const char* cols = conf_value(conf, "column");
    if (cols == nullptr) {
        fprintf(stderr, "ERROR: missing config value for 'column'\n");
        exit(1);
    }
    std::unique_ptr<qorm::Csv2Tzl> cv;
    die_on(qorm::Csv2Tzl::make(mode, cols, &cv));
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
        p.set_hdr_line(conf_header(conf));
        const char* np = conf_value(conf, "csv.null");
        if (np && *np) p.set_pg_null_print(np);
    }
    const char* in = infile ? infile : "/dev/stdin";
    const char* out = outfile ? outfile : "/dev/stdout";
    if (reverse) {
        if (verbose) {
            fprintf(stderr, "Calling tzl2csv %s -> %s\n", in, out);
            fprintf(stderr, "Schema: %s\n", qorm::shown(cols).c_str());
        }
        die_on(cv->tzl2csv(infile, outfile));
    } else {
        if (verbose) {
            fprintf(stderr, "Calling csv2tzl %s -> %s\n", in, out);
            fprintf(stderr, "Schema: %s\n", qorm::shown(cols).c_str());
        }
        die_on(cv->csv2tzl(infile, outfile));
    }
    cv.reset();
    conf_free(conf);
    return 0;
}
