/* The one writer of the daemon's log lines.
 *
 * Every diagnostic of the daemon goes to stderr, which in the detached
 * daemon is the log file that every child shares.  Many lines carry what
 * a client sent (the request line, a URL, a POST body) or names found in
 * the store.  Written raw, a line feed in them would forge a log line of
 * its own and an escape sequence would reach the terminal of whoever reads
 * the log; so every line goes through here, and every control byte in it
 * (below 0x20, and 0x7f) is written as \xHH.  The line end is added here:
 * callers pass the line without it. */
#ifndef HUTCHD_HTLOG_H
#define HUTCHD_HTLOG_H

/* Formats one line as printf does and writes it, escaped, with one write
 * where memory allows, so that lines of parallel children stay whole. */
void htlog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
