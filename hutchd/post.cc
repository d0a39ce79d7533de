/* The POST handler.  Reads the JSON body of a request at entity
 * level and hands it to exactly one of the scan, the sample command or the
 * meta command; owns the body and everything parsed from it. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "post.h"

#include "body.h"
#include "clock.h"
#include "command.h"
#include "deadline.h"
#include "hterr.h"
#include "htlog.h"
#include "own.h"
#include "postbody.h"
#include "scan.h"
#include "vppath.h"

/* Whether body bytes came without a length: behind the head in its own
 * packets, or within POST_NOLEN_WAIT_MS after it.  A client that writes
 * its head and its body apart sends the body a moment later, and looking
 * only once would serve nearly every such request as "{}".  A POST that is
 * the head alone costs that wait, unless its client shuts its side. */
static bool body_without_length(const htrequest_t* req) {
    if (req->bodysz > 0) return true;
    const wait_limits_t lim = {now_ms() + POST_NOLEN_WAIT_MS, DEADLINE_NONE, nullptr, nullptr, nullptr};
    if (deadline_wait(req->fd, POLLIN, &lim) != WAIT_READY) return false;
    char c;
    ssize_t n;
    while ((n = recv(req->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

/* Reads the body: clen bytes, those that came with the head first.  An
 * absent or empty body counts as "{}"; bytes sent without a length are
 * refused, never read as that empty body. */
static const char* read_body(char** ret_body, int* ret_len, htrequest_t* req, htreply_t* reply) {
    *ret_body = NULL;
    int64_t clen = req->contentlength;
    if (clen > POST_MAXBODY)
        return ht_bad_content("body of %lld bytes, more than %d", (long long)clen, POST_MAXBODY);
    if (clen < 0 && body_without_length(req)) return HT_ERR_411;
    if (clen <= 0) {
        if (!(*ret_body = strdup("{}"))) return HT_ERR_500_OOM;
        *ret_len = 2;
        return NULL;
    }
    char* body = (char*)malloc((size_t)clen + 1);
    if (!body) return HT_ERR_500_OOM;
    body[clen] = 0;
    int64_t have = req->bodysz < clen ? req->bodysz : clen;
    if (have > 0) memcpy(body, req->body, (size_t)have);
    body_t rd;
    body_begin(&rd, req, reply);
    while (have < clen) {
        ssize_t n = body_read(&rd, body + have, (size_t)(clen - have));
        if (n <= 0) {
            free(body);
            return body_refusal(&rd);
        }
        have += n;
    }
    *ret_body = body;
    *ret_len = (int)clen;
    return NULL;
}

static const char* post_entity(htrequest_t* req, htreply_t* reply, const char* path) {
    char* read;
    int bodysz;
    const char* err = read_body(&read, &bodysz, req, reply);
    if (err) return err;
    str_own body(read);
    if (verbose) htlog("  post body: %s", body.get());

    colname_t* colnames;
    cond_t* conds;
    command_own cmd;
    fragment_t frag;
    err = parse_entity_request(&colnames, &conds, &cmd.cmd, &frag, body.get(), bodysz);
    colname_own colname(colnames);
    cond_own cond(conds);
    if (err) return err;

    if (cmd.cmd.argc) {
        if (colname || cond) return ht_bad_content("a command with columns or conditions");
        char** argv = cmd.cmd.argv;
        if (strcmp(argv[0], "sample") == 0)
            err = do_sample(reply, path, cmd.cmd.argc, argv);
        else if (strcmp(argv[0], "meta") == 0)
            err = do_meta(reply, path, cmd.cmd.argc, argv);
        else
            err = ht_bad_request("unknown command %s", ht_item(argv[0]));
        if (verbose) {
            const char* const shown[] = {err ? err : "200", nullptr};
            htlog_shown(shown, "command: %s, status ", argv[0]);
        }
        return err;
    }
    return do_scan(reply, path, colname.get(), cond.get(), &frag);
}

/* Checks the URL and serves the entity it names. */
static const char* post_url(htrequest_t* req, htreply_t* reply) {
    vppath_t* parsed;
    const char* err = vppath_parse(&parsed, req->url);
    if (err) return err;
    vppath_own vp(parsed);
    if (vp->partition || !vp->entity) return HT_ERR_400_URL;
    str_own path(vppath_join(vp.get()));
    if (!path) return HT_ERR_500_OOM;
    return post_entity(req, reply, path.get());
}

const char* do_post(htrequest_t* req, htreply_t* reply) {
    if (verbose) htlog("do_post %s", req->url);
    const char* err = post_url(req, reply);
    if (verbose && err) {
        const char* const shown[] = {err, nullptr};
        htlog_shown(shown, "POST returns error ");
    }
    return err;
}
