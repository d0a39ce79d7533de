/* Byte classes that more than one reader of client text needs, kept in
 * one place so that the URL decoder, the JSON decoder, the log writer and
 * the refusals can never disagree on them. */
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

/* Whether the log and the refusals show c as the four bytes "\xHH": a
 * control byte; a backslash, since every backslash they show must begin
 * an escape of theirs, or a client's own six characters "\x0d" would read
 * as an escaped CR; and with high (a status line), every byte above 0x7f,
 * which a client may read in any character set. */
static inline bool shown_escaped(unsigned char c, bool high) {
    return is_control_byte(c) || c == '\\' || (high && c >= 0x80);
}

/* Writes c at w as the log (high false) and the refusals (high true) show
 * it: itself, or "\xHH" in lower case as shown_escaped says; returns the
 * end, at most 4 bytes on. */
static inline char* show_byte(char* w, unsigned char c, bool high) {
    static const char hex[] = "0123456789abcdef";
    if (!shown_escaped(c, high)) {
        *w = (char)c;
        return w + 1;
    }
    w[0] = '\\';
    w[1] = 'x';
    w[2] = hex[c >> 4];
    w[3] = hex[c & 15];
    return w + 4;
}

#endif
