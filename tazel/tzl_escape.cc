// Text from files and command lines shown inside one-line messages.
#include "tzl.h"

// Copies len bytes of s into buf with control bytes and 0x7f escaped, keeping at most bufsz-1
// characters and a terminating NUL, and returns the full escaped length; bytes from 0x80 up pass
// through unchanged.
size_t tzl_escape_controls(char* buf, size_t bufsz, const char* s, size_t len) {
    static const char hex[] = "0123456789abcdef";
    size_t n = 0;  // length of the escaped text so far
    char tmp[4];
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = (unsigned char)s[i];
        size_t k = 0;
        if (c >= 0x20 && c != 0x7f) {
            tmp[k++] = (char)c;
        } else {
            tmp[k++] = '\\';
            if (c == '\n') {
                tmp[k++] = 'n';
            } else if (c == '\r') {
                tmp[k++] = 'r';
            } else if (c == '\t') {
                tmp[k++] = 't';
            } else {
                tmp[k++] = 'x';
                tmp[k++] = hex[c >> 4];
                tmp[k++] = hex[c & 15];
            }
        }
        // n keeps counting past the buffer's end, so the result is the untruncated length: "a\x01"
        // gives 5.
        for (size_t j = 0; j < k; j++, n++)
            if (n + 1 < bufsz) buf[n] = tmp[j];
    }
    // With bufsz 0 nothing is written, not even the NUL.
    if (bufsz > 0) buf[n < bufsz ? n : bufsz - 1] = 0;
    return n;
}
