/* mkfixture: writes small tazel files for the tool tests with the library's
 * own writer.
 *
 *   mkfixture path 'name:type[:z][:n],...'        rows from standard input
 *   mkfixture -g nrow path                        generated rows
 *
 * Rows on standard input: one per line, fields separated by tabs; a field
 * "\N" is a null; in other fields \n, \t, \\ and \xHH stand for their byte.
 * bytea fields are the bytes themselves, cstr fields the text, and every
 * other type goes through tzl_datum_from_string.
 *
 * Generated rows (-g) have the columns id int64 (the row number), txt cstr
 * ("r<id>", null when id % 7 == 3) and b bytea (id % 5 bytes 'x').
 *
 * The writer refuses a name it has already, yet files with repeated names
 * come from elsewhere and the tools must cope with them: a repeated name
 * is written under a stand-in and put into the footer afterwards, with the
 * footer hash made to match.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xxhash.h>

#include <memory>
#include <string>
#include <vector>

#include "../fixture_rows.h"
#include "tzl.h"
#include "tzl_coding.h"

using fixture_rows::split;

static void die(const char* what) {
    fprintf(stderr, "mkfixture: %s\n", what);
    exit(2);
}

static tzl_typ_t type_named(const std::string& s) {
    static const tzl_typ_t all[] = {
        TZL_TYP_BOOL,  TZL_TYP_INT16,  TZL_TYP_INT32, TZL_TYP_INT64,       TZL_TYP_INT128,
        TZL_TYP_FLOAT, TZL_TYP_DOUBLE, TZL_TYP_BYTEA, TZL_TYP_CSTR,        TZL_TYP_DEC64,
        TZL_TYP_DEC128, TZL_TYP_DATE,  TZL_TYP_TIME_MILLIS, TZL_TYP_TIMESTAMP_MILLIS,
    };
    for (tzl_typ_t t : all)
        if (s == tzl_typ_str(t)) return t;
    die(("unknown type " + s).c_str());
    return TZL_TYP_BOOL;
}

static std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'x' && i + 2 < s.size()) {
            out += (char)strtol(s.substr(i + 1, 2).c_str(), NULL, 16);
            i += 2;
        } else out += c;
    }
    return out;
}

static void generate(long nrow, const char* path) {
    tzl_t* w = NULL;
    if (tzl_create(&w, path) != TZL_OK) die("create");
    if (tzl_create_column(w, "id", TZL_TYP_INT64, false, false) != TZL_OK ||
        tzl_create_column(w, "txt", TZL_TYP_CSTR, false, false) != TZL_OK ||
        tzl_create_column(w, "b", TZL_TYP_BYTEA, false, false) != TZL_OK)
        die("column");
    static const char xs[] = "xxxx";
    char txt[32];
    tzl_datum_t d[3];
    memset(d, 0, sizeof d);
    bool isnull[3] = {false, false, false};
    for (long i = 0; i < nrow; i++) {
        snprintf(txt, sizeof txt, "r%ld", i);
        d[0].I = i;
        d[1].t = txt;
        isnull[1] = i % 7 == 3;
        d[2].a.ptr = xs;
        d[2].a.len = (int32_t)(i % 5);
        if (tzl_append(w, 3, d, isnull) != TZL_OK) die("append");
    }
    if (tzl_close(w) != TZL_OK) die("close");
}

/* Gives the columns of the finished file at path the names in want. */
static void rename_columns(const char* path, const std::vector<std::string>& want) {
    FILE* fp = fopen(path, "r+b");
    if (!fp) die("reopen");
    std::string b;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) b.append(buf, n);
    if (b.size() < TZL_MAGIC_HEAD_SZ + TRAILER_SZ) die("short file");
    trailer_t tr;
    trailer_decode(&tr, &b[b.size() - TRAILER_SZ]);
    const size_t room = b.size() - TZL_MAGIC_HEAD_SZ - TRAILER_SZ;
    if (tr.footer_size < SCHEMA_DESC_SZ + (int64_t)want.size() * COLDEF_SZ || (uint64_t)tr.footer_size > room)
        die("footer size");
    const size_t footer = b.size() - TRAILER_SZ - (size_t)tr.footer_size;
    for (size_t c = 0; c < want.size(); c++) {
        char* at = &b[footer + SCHEMA_DESC_SZ + COLDEF_SZ * c];
        tzl_coldef_t cd;
        coldef_decode(&cd, at);
        memset(cd.name, 0, sizeof cd.name);
        memcpy(cd.name, want[c].data(), want[c].size());
        coldef_encode(at, &cd);
    }
    tr.footer_hash = XXH32(b.data() + footer, (size_t)tr.footer_size, 0);
    trailer_encode(&b[b.size() - TRAILER_SZ], &tr);
    if (fseek(fp, 0, SEEK_SET) != 0 || fwrite(b.data(), 1, b.size(), fp) != b.size() || fclose(fp) != 0)
        die("rewrite");
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "-g") == 0) {
        generate(atol(argv[2]), argv[3]);
        return 0;
    }
    if (argc != 3) die("usage: mkfixture path schema | -g nrow path");
    const char* path = argv[1];
    std::string schema = argv[2];

    tzl_t* w = NULL;
    if (tzl_create(&w, path) != TZL_OK) die("create");
    std::vector<tzl_typ_t> typ;
    std::vector<std::string> names;
    bool repeated = false;
    if (!schema.empty()) {
        for (const std::string& col : split(schema, ',')) {
            std::vector<std::string> f = split(col, ':');
            if (f.size() < 2) die("bad column");
            bool z = false, n = false;
            for (size_t i = 2; i < f.size(); i++) {
                if (f[i] == "z") z = true;
                else if (f[i] == "n") n = true;
                else die("bad flag");
            }
            typ.push_back(type_named(f[1]));
            std::string as = f[0];
            for (const std::string& had : names)
                if (had == f[0]) as = "\x01stand-in " + std::to_string(names.size());
            repeated |= as != f[0];
            names.push_back(f[0]);
            if (tzl_create_column(w, as.c_str(), typ.back(), z, n) != TZL_OK) die("column");
        }
    }
    size_t ncol = typ.size();
    std::vector<tzl_datum_t> datum(ncol);
    std::unique_ptr<bool[]> isnull(new bool[ncol ? ncol : 1]);
    char* line = NULL;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, stdin)) >= 0) {
        std::string l(line, (size_t)len);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        std::vector<std::string> raw = split(l, '\t');
        if (raw.size() != ncol) die(("field count in: " + l).c_str());
        std::vector<std::string> val(ncol);
        for (size_t k = 0; k < ncol; k++) {
            isnull[k] = raw[k] == "\\N";
            if (!isnull[k]) val[k] = unescape(raw[k]);
            if (fixture_rows::field_datum(&datum[k], typ[k], isnull[k] ? nullptr : &val[k]) != TZL_OK)
                die(("bad value " + val[k]).c_str());
        }
        if (tzl_append(w, (int)ncol, datum.data(), isnull.get()) != TZL_OK) die("append");
    }
    free(line);
    if (tzl_close(w) != TZL_OK) die("close");
    if (repeated) rename_columns(path, names);
    return 0;
}
