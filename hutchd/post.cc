/* post.cc: the POST handler.  Reads the JSON body of a request at entity
 * level and hands it to exactly one of the scan, the sample command or the
 * meta command; owns the body and everything parsed from it. */
#include <stdlib.h>
#include <string.h>

#include "post.h"

#include "body.h"
#include "command.h"
#include "hterr.h"
#include "htlog.h"
#include "postbody.h"
#include "scan.h"
#include "vppath.h"

static const char* do_post_err(const char* err, char* path, vppath_t* vp) {
    free(path);
    vppath_free(vp);
    if (verbose && err) htlog("POST returns error %s", err);
    return err;
}

static const char* post_entity_err(const char* err, char* body, colname_t* colname, cond_t* cond,
                                   command_t* cmd) {
    free(body);
    colname_free(colname);
    cond_free(cond);
    for (int i = 0; i < cmd->argc; i++) free(cmd->argv[i]);
    return err;
}

/* Reads the body: clen bytes, those that came with the head first.  An
 * absent or empty body counts as "{}". */
static const char* read_body(char** ret_body, int* ret_len, htrequest_t* req, htreply_t* reply) {
    *ret_body = NULL;
    int64_t clen = req->contentlength;
    if (clen > POST_MAXBODY) return HT_ERR_400_CONTENT;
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
            return HT_ERR_400;
        }
        have += n;
    }
    *ret_body = body;
    *ret_len = (int)clen;
    return NULL;
}

static const char* post_entity(htrequest_t* req, htreply_t* reply, const char* path) {
    char* body;
    int bodysz;
    colname_t* colname = NULL;
    cond_t* cond = NULL;
    command_t cmd;
    fragment_t frag;
    cmd.argc = 0;

    const char* err = read_body(&body, &bodysz, req, reply);
    if (err) return err;
    if (verbose) htlog("  post body: %s", body);

    err = parse_entity_request(&colname, &cond, &cmd, &frag, body, bodysz);
    if (err) return post_entity_err(err, body, colname, cond, &cmd);

    if (cmd.argc) {
        if (colname || cond) return post_entity_err(HT_ERR_400_CONTENT, body, colname, cond, &cmd);
        if (strcmp(cmd.argv[0], "sample") == 0)
            err = do_sample(reply, path, cmd.argc, cmd.argv);
        else if (strcmp(cmd.argv[0], "meta") == 0)
            err = do_meta(reply, path, cmd.argc, cmd.argv);
        else
            err = HT_ERR_400;
        if (verbose) htlog("command: %s, status %s", cmd.argv[0], err ? err : "200");
    } else {
        err = do_scan(reply, path, colname, cond, &frag);
    }
    return post_entity_err(err, body, colname, cond, &cmd);
}

const char* do_post(htrequest_t* req, htreply_t* reply) {
    if (verbose) htlog("do_post %s", req->url);
    vppath_t* vp;
    const char* err = vppath_parse(&vp, req->url);
    if (err) return do_post_err(err, NULL, NULL);
    if (vp->partition) return do_post_err(HT_ERR_400_URL, NULL, vp);
    char* path = vppath_join(vp);
    if (!path) return do_post_err(HT_ERR_500_OOM, NULL, vp);
    if (!vp->entity) return do_post_err(HT_ERR_400_URL, path, vp);
    err = post_entity(req, reply, path);
    return do_post_err(err, path, vp);
}
