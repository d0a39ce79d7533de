// Request head reader and parser.
#include "htreq.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "clock.h"
#include "deadline.h"
#include "hterr.h"
#include "htlog.h"
#include "hutchd.h"
#include "tzl.h"

static const char EMPTY[] = "";

// Index of the first byte of the earliest blank line ("\r\n\r\n" or
// "\n\n") in s[0..len), looking only at matches that end at or after
// `from`; *termlen gets the blank line's length.  -1 when there is none.
static long find_head_end(const char* s, size_t len, size_t from, int* termlen) {
    size_t k = from >= 2 ? from - 2 : 0;
    for (; k + 1 < len; k++) {
        if (s[k] != '\n') continue;
        if (s[k + 1] == '\n') {
            *termlen = 2;
            return (long)k;
        }
        if (k >= 1 && s[k - 1] == '\r' && k + 2 < len && s[k + 1] == '\r' && s[k + 2] == '\n') {
            *termlen = 4;
            return (long)k - 1;
        }
    }
    return -1;
}

// Reads until the head is complete, within the buffer and one time budget
// for the whole head.  On success req->body and req->bodysz are set and
// the head is NUL-terminated at the start of buf.
static const char* htreq_readbuf(htrequest_t* req) {
    char* const buf = req->buf;
    size_t fill = 0;
    size_t textlen = 0;      // bytes before the first NUL: the searchable text
    bool nul_seen = false;   // a NUL hides everything behind it
    long head_end = -1;
    int termlen = 0;
    const wait_limits_t lim = {now_ms() + (int64_t)HTREQ_TIMEOUT_SEC * 1000, DEADLINE_NONE,
                               nullptr, nullptr, nullptr};

    while (fill < HTREQ_MAXHEAD && head_end < 0) {
        wait_end_t w = deadline_wait(req->fd, POLLIN, &lim);
        if (w == WAIT_FAILED) return HTREQ_ERR_SELECT;
        if (w != WAIT_READY) return HTREQ_ERR_TIMEOUT;
        ssize_t n = read(req->fd, buf + fill, HTREQ_MAXHEAD - fill);
        if (n == 0) return HTREQ_ERR_CLOSED;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return HTREQ_ERR_READ;
        size_t old = fill;
        fill += (size_t)n;
        buf[fill] = '\0';
        if (nul_seen) continue;
        const char* z = (const char*)memchr(buf + old, '\0', fill - old);
        textlen = z ? (size_t)(z - buf) : fill;
        nul_seen = z != nullptr;
        head_end = find_head_end(buf, textlen, old, &termlen);
    }
    if (head_end < 0) return HTREQ_ERR_OVERFLOW;
    memset(buf + head_end, 0, (size_t)termlen);
    req->body = buf + head_end + termlen;
    req->bodysz = (int)(fill - (size_t)(head_end + termlen));
    return nullptr;
}

// Cuts the blanks that may follow a header value.
static void trim_blanks(char* value) {
    size_t n = strlen(value);
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t')) n--;
    value[n] = '\0';
}

// Whether name is a token, as a header name must be: letters, digits and
// ! # $ % & ' * + - . ^ _ ` | ~, one or more.
static bool is_token(const char* name) {
    static const char PUNCT[] = "!#$%&'*+-.^_`|~";
    if (name[0] == '\0') return false;
    for (const char* p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && !strchr(PUNCT, c)) return false;
    }
    return true;
}

// Splits the request line at every single space: two or three words.
static bool parse_reqline(htrequest_t* req, char* line) {
    char* word[3];
    int n = 0;
    for (char* p = line;;) {
        if (n == 3) return false;
        word[n++] = p;
        char* sp = strchr(p, ' ');
        if (!sp) break;
        *sp = '\0';
        p = sp + 1;
    }
    if (n < 2) return false;
    req->method = word[0];
    req->url = word[1];
    req->proto = n == 3 ? word[2] : EMPTY;
    return true;
}

const char* htreq_parse(htrequest_t* req) {
    char* line[HTREQ_MAXLINES];
    int nline = 0;
    bool bad_header = false;  // a line another reader may split otherwise
    for (char* p = req->buf;;) {
        if (nline == HTREQ_MAXLINES) return HTREQ_ERR_LINES;
        line[nline++] = p;
        char* lf = strchr(p, '\n');
        if (lf) *lf = '\0';
        char* cr = strchr(p, '\r');
        if (cr) {
            // A CR that ends no line is a line end to some readers: what
            // follows it would be a header to them and nothing here.
            if (cr[1] != '\0') bad_header = true;
            *cr = '\0';
        }
        if (!lf) break;
        p = lf + 1;
    }
    if (verbose) htlog("%s", line[0]);
    if (!parse_reqline(req, line[0])) return HTREQ_ERR_REQLINE;
    if (strcasecmp(req->proto, "HTTP/1.0") == 0) return HTREQ_ERR_HTTP10;
    // Another version would be served by rules it does not share.
    if (strcmp(req->proto, "HTTP/1.1") != 0) return HTREQ_ERR_PROTO;
    bool bad_length = false;       // not digits only, or differing repeats
    bool transfer_coded = false;

    for (int i = 1; i < nline; i++) {
        char* name = line[i];
        char* colon = strchr(name, ':');
        if (!colon) {
            // No header at all to this reader, yet another one may join it
            // to a neighbour or end the head there.
            bad_header = true;
            continue;
        }
        *colon = '\0';
        // A line folded onto the one before, "Content-Length : 5", or a
        // name with any byte a name may not hold ("Host\x0b"): a proxy
        // may take it for the header it resembles, and frame the body, or
        // pick the host, other than read here.
        if (!is_token(name)) bad_header = true;
        char* value = colon + 1;
        value += strspn(value, " \t");
        if (strcasecmp(name, "Host") == 0) {
            // Two hosts name no one target: the one read here may not be
            // the one a proxy in front checked.
            if (req->host) bad_header = true;
            char* port = strchr(value, ':');
            if (port) *port = '\0';
            if (strchr(value, '/') || value[0] == '.') return HTREQ_ERR_HOST;
            req->host = value;
        } else if (strcasecmp(name, "Expect") == 0) {
            trim_blanks(value);
            req->expect_continue = strcasecmp(value, "100-continue") == 0;
        } else if (strcasecmp(name, "Content-Length") == 0) {
            trim_blanks(value);
            int64_t v;
            if (tzl_int_from_text(&v, value, 0, INT64_MAX, 0) != TZL_OK ||
                (req->contentlength >= 0 && v != req->contentlength))
                bad_length = true;
            else
                req->contentlength = v;
        } else if (strcasecmp(name, "Transfer-Encoding") == 0) {
            transfer_coded = true;
        }
    }
    // Where the body ends must be beyond doubt before any of it is read:
    // a body framed one way here and another way by a proxy in front
    // would let one request carry a second.  No transfer coding is
    // decoded here, so a coded body could only be misread.  A doubtful
    // line may be the Host line itself ("Host : a"): the client is told
    // what is wrong with the line it sent, not that the Host it meant to
    // send is missing.
    if (bad_header) {
        req->framing_err = HT_ERR_400_HEADER;
        if (!req->host) req->host = EMPTY;
        return nullptr;
    }
    if (!req->host) return HTREQ_ERR_NOHOST;
    if (transfer_coded)
        req->framing_err = HT_ERR_501_TE;
    else if (bad_length)
        req->framing_err = HT_ERR_400_LENGTH;
    return nullptr;
}

const char* htreq_create(htrequest_t** ret_req, int fd) {
    *ret_req = nullptr;
    htrequest_t* req = (htrequest_t*)malloc(sizeof(*req));
    if (!req) return HTREQ_ERR_OOM;
    req->fd = fd;
    req->method = req->url = req->proto = EMPTY;
    req->host = nullptr;
    req->head_ms = 0;
    req->expect_continue = false;
    req->framing_err = nullptr;
    req->contentlength = -1;
    req->body = nullptr;
    req->bodysz = 0;
    req->buf[0] = '\0';

    const char* err = htreq_readbuf(req);
    if (!err) err = htreq_parse(req);
    if (err) {
        free(req);
        return err;
    }
    req->head_ms = now_ms();
    *ret_req = req;
    return nullptr;
}
