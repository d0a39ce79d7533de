// Request heads from a client: reading and parsing must never crash,
// whatever the bytes, and a parsed request's strings stay inside its buffer.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "htreq.h"
#include "vppath.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The reader logs every refused head on stderr; keep the fuzzer's own
    // output (which holds its stream from before) readable.
    FILE* null = fopen("/dev/null", "w");
    if (null) stderr = null;
    return 0;
}

static bool inside(const htrequest_t* r, const char* s) {
    return s >= r->buf && s < r->buf + sizeof(r->buf);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;   // a pipe holds it all; the reader stops at 10239
    int p[2];
    if (pipe(p) != 0) return 0;
    if (write(p[1], data, size) != (ssize_t)size) abort();
    close(p[1]);
    htrequest_t* req = nullptr;
    const char* err = htreq_create(&req, p[0]);
    close(p[0]);
    if (err) {
        if (req) abort();
        return 0;
    }
    if (!req->host || !inside(req, req->method) || !inside(req, req->url)) abort();
    if (req->bodysz < 0 || req->body + req->bodysz > req->buf + HTREQ_MAXHEAD) abort();
    // a body is read only by a length that is sound: absent (-1) or digits
    if (!req->framing_err && req->contentlength < -1) abort();
    vppath_t* vp = nullptr;
    if (!vppath_parse(&vp, req->url)) {
        free(vppath_join(vp));
        vppath_free(vp);
    }
    free(req);
    return 0;
}
