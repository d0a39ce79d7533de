#include "Status.h"

#include <stdarg.h>
#include <stdio.h>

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

} // namespace qorm
