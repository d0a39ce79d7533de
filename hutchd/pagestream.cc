/* Writing the page stream.  Pages travel as the file stores
 * them: the server never decompresses or decodes a value.  A scan locates
 * each row group's chunks without reading them, and their stored bytes go
 * to the connection in pieces as they are read, so a scan holds one piece
 * in memory, never a row group. */
#include "pagestream.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hterr.h"
#include "htlimits.h"
#include "htlog.h"
#include "hutchd.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "stream integers are copied as they are: little-endian hosts only");

/* A count page covers at most one row group's worth of rows, so its null
 * bitmap never exceeds this; one all-zero bitmap serves every run. */
enum { COUNT_MAXDATA = (TZL_ROWGROUP_MAXNROW + 7) / 8 };
static const uint8_t count_zeros[COUNT_MAXDATA] = {0};

/* An int64 page: the value, then a bitmap byte without a null. */
enum { INT64_PAGEDATA = 8 + 1, INT64_MAXPAGE = 16 };

static void payloadhdr_encode(uint8_t out[PAYLOADHDR_SZ], const payloadhdr_t* h) {
    memcpy(out, &h->magic, 4);
    memcpy(out + 4, &h->nbyte, 4);
}

/* Sends one payload header as a chunk of its own. */
static bool payload_send(htreply_t* reply, int32_t nbyte) {
    payloadhdr_t h = {PAYLOADHDR_MAGIC, nbyte};
    uint8_t img[PAYLOADHDR_SZ];
    payloadhdr_encode(img, &h);
    return htreply_chunk(reply, img, PAYLOADHDR_SZ);
}

/* Sends one page as a chunk: the header image of hdr, then hdr->zbyte
 * (>= 0) bytes at data. */
static bool page_send(htreply_t* reply, const tzl_page_t* hdr, const void* data) {
    uint8_t img[TZL_PAGE_HDRSZ];
    tzl_page_header_encode(img, hdr);
    struct iovec part[2] = {{img, TZL_PAGE_HDRSZ}, {const_cast<void*>(data), (size_t)hdr->zbyte}};
    return htreply_chunkv(reply, part, hdr->zbyte > 0 ? 2 : 1);
}

/* Stored bytes go from the file to the connection through one buffer, a
 * piece at a time: a piece read is still in the processor's cache when it
 * is written, and a client on the same host copies it out while it is
 * warm.  That beats both reading whole row groups first (the socket runs
 * dry while they are read) and sendfile (the client then copies every byte
 * from cold page-cache memory).  Allocated at the first scan and kept:
 * each request runs in a process of its own.  Its size is PIECE_SZ. */
static char* piece;

const char* pagestream_cut(const htreply_t* reply, const char* err) {
    return reply->status ? HT_ERR_STREAM_CUT : err;
}

const char* pagestream_failed(const htreply_t* reply, const char* fpath, const char* err) {
    /* a client that went away was sent nothing: what failed is its going */
    if (reply->lost) return err;
    if (const char* why = ht_why_text())
        ht_why_at(fpath, why);
    else if (reply->status)
        ht_why_at(fpath, ht_reason(err));
    else
        ht_why("%s", fpath);
    return pagestream_cut(reply, err);
}

const char* pagestream_file_failure(const char* fpath, int rc) {
    if (fpath)
        ht_why("%s: %s", fpath, ht_tzl_why(rc));
    else
        ht_why("%s", ht_tzl_why(rc));
    return rc == TZL_ERR_NOMEM ? HT_ERR_500_OOM : HT_ERR_500;
}

/* A stored file of the stream that does not read back. */
static const char* file_failure(const htreply_t* reply, int rc) {
    return pagestream_cut(reply, pagestream_file_failure(NULL, rc));
}

/* Reads exactly n bytes of fd at off, continuing short reads and EINTR;
 * false on an error (errno tells it) or when the file ends first (errno
 * 0). */
static bool pread_full(int fd, char* buf, size_t n, int64_t off) {
    while (n > 0) {
        ssize_t got = pread(fd, buf, n, (off_t)off);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) errno = 0;
        if (got <= 0) return false;
        buf += got;
        off += got;
        n -= (size_t)got;
    }
    return true;
}

/* Sends one page of a located fetch as a chunk: its header image, then its
 * zbyte stored bytes at off in fd, each piece handed to the reply as soon
 * as it is read.  A file that ends early leaves the chunk cut short. */
static bool page_send_file(htreply_t* reply, const tzl_page_t* p, int fd, int64_t off) {
    uint8_t img[TZL_PAGE_HDRSZ];
    tzl_page_header_encode(img, p);
    if (!htreply_chunk_open(reply, img, TZL_PAGE_HDRSZ, TZL_PAGE_HDRSZ + p->zbyte)) return false;
    for (size_t left = (size_t)p->zbyte; left > 0;) {
        size_t n = left < (size_t)PIECE_SZ ? left : (size_t)PIECE_SZ;
        if (!pread_full(fd, piece, n, off)) {
            ht_why("%s", ht_tzl_why(TZL_ERR_IO));
            return false;
        }
        if (!htreply_chunk_more(reply, piece, n)) return false;
        off += (int64_t)n;
        left -= n;
    }
    return true;
}

/* Sends the npage pages of one located fetch as one batch, each page's
 * stored bytes read from its file piece by piece.  Returns null, the
 * file's failure when a page's size is out of range or past the end of its
 * file, or the batch does not fit one int32 (then nothing is sent), or
 * HT_ERR_400 when a chunk was not written whole. */
static const char* batch_send(htreply_t* reply, int npage, tzl_page_t** page, const tzl_chunkloc_t* loc,
                       bool check_typ) {
    /* stored sizes come from the file: a batch must fit one int32.  A file
     * cut short since the scan opened it fails here, before the batch
     * begins, rather than in the middle of a page. */
    int64_t nbyte = 0;
    /* the pages of a single-file scan share one descriptor: its size is
     * asked once per batch, not once per page */
    int statfd = -1;
    int64_t fsize = 0;
    for (int i = 0; i < npage; i++) {
        int32_t z = page[i]->zbyte;
        if (z < 0 || z > INT32_MAX - TZL_PAGE_HDRSZ) return file_failure(reply, TZL_ERR_INTERNAL);
        if (loc[i].fd != statfd) {
            struct stat st;
            if (fstat(loc[i].fd, &st) != 0) return file_failure(reply, TZL_ERR_IO);
            statfd = loc[i].fd;
            fsize = st.st_size;
        }
        if (loc[i].offset < 0 || loc[i].offset > fsize || z > fsize - loc[i].offset) {
            errno = 0; /* no system's reason: the file is shorter than its records */
            return file_failure(reply, TZL_ERR_IO);
        }
        nbyte += TZL_PAGE_HDRSZ + z;
    }
    if (nbyte > INT32_MAX) return file_failure(reply, TZL_ERR_INTERNAL);
    if (!payload_send(reply, (int32_t)nbyte)) return HT_ERR_400;
    for (int i = 0; i < npage; i++) {
        tzl_page_t* p = page[i];
        if (verbose >= 2) {
            if (p->zbyte == p->nbyte)
                htlog("  page[%d]: %d", i + 1, p->zbyte);
            else
                htlog("  page[%d]: %d %d", i + 1, p->zbyte, p->nbyte);
        }
        if (check_typ && p->typ == 0) {
            htlog("%s", "");
            htlog(" *** invalid typ %d detected *** ", p->typ);
            htlog("%s", "");
        }
        if (!page_send_file(reply, p, loc[i].fd, loc[i].offset)) return HT_ERR_400;
    }
    return NULL;
}

const char* pagestream_scan(htreply_t* reply, tzl_scan_t* sc, bool check_typ) {
    if (!piece && !(piece = (char*)malloc(PIECE_SZ))) return HT_ERR_500_OOM;
    for (;;) {
        int npage;
        tzl_page_t** page;
        tzl_chunkloc_t* loc;
        int rc = tzl_scan_next_located(sc, &npage, &page, &loc);
        if (rc == TZL_END) return NULL;
        if (rc != TZL_OK) return file_failure(reply, rc);
        const char* err = batch_send(reply, npage, page, loc, check_typ);
        if (err) return err;
    }
}

const char* pagestream_count(htreply_t* reply, int64_t nrow) {
    tzl_page_t hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.magic = TZL_PAGE_MAGIC;
    hdr.cno = -1;
    for (int64_t left = nrow; left > 0;) {
        int32_t r = left > TZL_ROWGROUP_MAXNROW ? TZL_ROWGROUP_MAXNROW : (int32_t)left;
        hdr.nrow = r;
        hdr.nbyte = hdr.zbyte = (r + 7) / 8;
        if (!payload_send(reply, TZL_PAGE_HDRSZ + hdr.zbyte) || !page_send(reply, &hdr, count_zeros))
            return HT_ERR_400;
        left -= r;
    }
    return NULL;
}

bool pagestream_int64s(htreply_t* reply, int n, const int64_t* value) {
    if (n < 1 || n > INT64_MAXPAGE) return false;
    if (!payload_send(reply, n * (TZL_PAGE_HDRSZ + INT64_PAGEDATA))) return false;
    for (int i = 0; i < n; i++) {
        tzl_page_t hdr;
        memset(&hdr, 0, sizeof hdr);
        hdr.magic = TZL_PAGE_MAGIC;
        hdr.cno = i;
        hdr.typ = TZL_TYP_INT64;
        hdr.nrow = 1;
        hdr.nmapoff = 8;
        hdr.nbyte = hdr.zbyte = INT64_PAGEDATA;
        uint8_t data[INT64_PAGEDATA] = {0};
        memcpy(data, &value[i], 8);
        if (!page_send(reply, &hdr, data)) return false;
    }
    return true;
}

bool pagestream_end(htreply_t* reply) {
    bool ok = payload_send(reply, 0);
    htreply_chunk(reply, NULL, 0);
    return ok;
}
