/* Byte classes that more than one reader of client text needs, kept in
 * one place so that the URL decoder, the JSON decoder and the log writer
 * can never disagree on them. */
#ifndef HUTCHD_CHARCLASS_H
#define HUTCHD_CHARCLASS_H

/* The value of one hexadecimal digit, either case; -1 for any other byte. */
static inline int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* A control byte: below 0x20, or DEL. */
static inline bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

/* Writes c as the four bytes "\xHH" (lower case) at w, the form the log and
 * the refusals show a byte in that they do not write raw; returns the end. */
static inline char* hex_escape(char* w, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    w[0] = '\\';
    w[1] = 'x';
    w[2] = hex[c >> 4];
    w[3] = hex[c & 15];
    return w + 4;
}

#endif
