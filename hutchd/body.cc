/* body.cc: reading request bodies with an inactivity limit, and the
 * payload header and batches of the page stream. */
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "handlers.h"
#include "tzl_coding.h"

ssize_t body_read(int fd, void* buf, size_t n) {
    for (;;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, BODY_IDLE_SEC * 1000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1; /* failed, or silent for too long */
        ssize_t got = read(fd, buf, n);
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : got;
    }
}

bool payload_send(htreply_t* reply, int32_t nbyte) {
    char hdr[PAYLOADHDR_SZ];
    le32_store(hdr, PAYLOADHDR_MAGIC);
    le32_store(hdr + 4, nbyte);
    return htreply_chunk(reply, hdr, PAYLOADHDR_SZ);
}

bool batch_send(htreply_t* reply, int npage, tzl_page_t** page, bool check_typ) {
    /* stored sizes come from the file: a batch must fit one int32 */
    int64_t nbyte = 0;
    for (int i = 0; i < npage; i++) {
        int32_t z = page[i]->zbyte;
        if (z < 0 || z > INT32_MAX - TZL_PAGE_HDRSZ) return false;
        nbyte += TZL_PAGE_HDRSZ + z;
    }
    if (nbyte > INT32_MAX || !payload_send(reply, (int32_t)nbyte)) return false;
    for (int i = 0; i < npage; i++) {
        tzl_page_t* p = page[i];
        if (verbose >= 2) {
            if (p->zbyte == p->nbyte)
                fprintf(stderr, "  page[%d]: %d\n", i + 1, p->zbyte);
            else
                fprintf(stderr, "  page[%d]: %d %d\n", i + 1, p->zbyte, p->nbyte);
        }
        if (check_typ && p->typ == 0) fprintf(stderr, "\n *** invalid typ %d detected *** \n\n", p->typ);
        if (!htreply_chunk(reply, p, TZL_PAGE_HDRSZ + p->zbyte)) return false;
    }
    return true;
}

char* shell_quote(const char* s) {
    size_t nquote = 0;
    for (const char* p = s; *p; p++) nquote += *p == '\'';
    size_t len = strlen(s);
    /* each ' grows by 3 ('\''), plus the two enclosing quotes and the NUL */
    char* out = (char*)malloc(len + 3 * nquote + 3);
    if (!out) return NULL;
    char* q = out;
    *q++ = '\'';
    for (const char* p = s; *p; p++) {
        if (*p == '\'') {
            memcpy(q, "'\\''", 4);
            q += 4;
        } else {
            *q++ = *p;
        }
    }
    *q++ = '\'';
    *q = 0;
    return out;
}

void stream_memory_keep(void) {
    /* pages up to 32 MiB (a full row group's chunk) come from the heap, and
     * the heap keeps up to 256 MiB of freed memory instead of trimming it */
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}
