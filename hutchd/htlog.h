/* The one writer of the daemon's log lines.
 *
 * Every diagnostic of the daemon goes to stderr, which in the detached
 * daemon is the log file that every child shares.  Many lines carry what
 * a client sent (the request line, a URL, a POST body) or names found in
 * the store.  Written raw, a line feed in them would forge a log line of
 * its own, an escape sequence would reach the terminal of whoever reads
 * the log, and a client's own "\x0d" would read as an escaped CR; so every
 * line goes through here, and every control byte in it (below 0x20, and
 * 0x7f) and every backslash is written as \xHH (show_byte).  Some texts
 * are already in that form: a refusal as its client got it and the note
 * of a request (hterr.h); they are passed apart, as shown texts, so that
 * their escapes are not escaped twice.  The line end is added here:
 * callers pass the line without it. */
#ifndef HUTCHD_HTLOG_H
#define HUTCHD_HTLOG_H

/* Formats one line as printf does and writes it, escaped, with one write
 * where memory allows, so that lines of parallel children stay whole. */
void htlog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* As htlog, then on the same line the texts of shown, up to its null
 * entry: texts already in the form the log shows (refusals, notes,
 * constants), written as they are; only a control byte, which none of
 * them holds, would still be escaped. */
void htlog_shown(const char* const* shown, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
