// fixture_rows.h: rows of field texts into values, for the programs that
// write the black-box tests' tazel files with the library's own writer.
#ifndef TESTS_FIXTURE_ROWS_H
#define TESTS_FIXTURE_ROWS_H

#include <string.h>

#include <string>
#include <vector>

#include "tzl.h"

namespace fixture_rows {

// s cut at every sep; an empty s is one empty field.
inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t b = 0;
    for (;;) {
        size_t e = s.find(sep, b);
        out.push_back(s.substr(b, e == std::string::npos ? std::string::npos : e - b));
        if (e == std::string::npos) return out;
        b = e + 1;
    }
}

// The value of one field; text is nullptr for a null.  cstr and bytea take
// the text's bytes as they are (text must outlive the append), every other
// type goes through tzl_datum_from_string.  A null is a zeroed value (an
// empty text for cstr).  Returns TZL_OK or the conversion's code.
inline int field_datum(tzl_datum_t* d, tzl_typ_t typ, const std::string* text) {
    memset(d, 0, sizeof *d);
    int stored = TZL_TYP_STORED(typ);
    if (!text) {
        if (stored == TZL_TYP_CSTR) d->t = "";
        return TZL_OK;
    }
    if (stored == TZL_TYP_CSTR) {
        d->t = text->c_str();
        return TZL_OK;
    }
    if (stored == TZL_TYP_BYTEA) {
        if (text->size() >= (size_t)INT32_MAX) return TZL_ERR_INVAL;
        d->a.ptr = text->data();
        d->a.len = (int32_t)text->size();
        return TZL_OK;
    }
    return tzl_datum_from_string(d, text->c_str(), typ);
}

}  // namespace fixture_rows

#endif
