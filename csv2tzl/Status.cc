#include "Status.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "tzl.h"

namespace qorm {

Status Status::fail(int code, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[256];
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return Status(code, fmt);
    if (size_t(n) < sizeof small) return Status(code, std::string(small, size_t(n)));
    // A field or a path can make the text long: it is kept whole.
    std::string s(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(&s[0], s.size(), fmt, ap);
    va_end(ap);
    s.resize(size_t(n));
    return Status(code, std::move(s));
}

std::string shown(const char* s) {
    // Sized exactly: a field may be long, and is mostly without escapes.
    const size_t len = strlen(s);
    std::string out(tzl_escape_controls(nullptr, 0, s, len) + 1, '\0');
    out.resize(tzl_escape_controls(&out[0], out.size(), s, len));
    return out;
}

} // namespace qorm
