// What a handler returns when its client has gone before the reply.
#include "get.h"
#include "post.h"
#include "updel.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

typedef const char* (*handler_t)(htrequest_t*, htreply_t*);

// A store with one empty entity, base/db/s/e, in a temporary directory
// that is the working directory while a test runs, as the daemon's data
// directory is.
class HungUpClient : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_NE(getcwd(oldcwd_, sizeof oldcwd_), nullptr);
        char tmpl[] = "/tmp/handler_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(tmpl), 0);
        for (const char* d : {"tmp", "base", "base/db", "base/db/s", "base/db/s/e"})
            ASSERT_EQ(mkdir(d, 0700), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(oldcwd_), 0);
        std::string rm = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(rm.c_str()), 0);
    }

    // Runs handler on a request whose client closed its end before the
    // handler wrote anything; a null body is a request without one.
    const char* Serve(handler_t handler, const char* url, const char* body) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        close(sv[0]);
        htrequest_t* req = (htrequest_t*)calloc(1, sizeof(htrequest_t));
        req->fd = sv[1];
        req->url = url;
        size_t n = body ? strlen(body) : 0;
        req->contentlength = body ? (int64_t)n : -1;
        if (n) memcpy(req->buf, body, n);
        req->body = req->buf;
        req->bodysz = (int)n;
        htreply_t* reply = nullptr;
        EXPECT_EQ(htreply_create(&reply, req), nullptr);
        const char* err = handler(req, reply);
        free(reply);
        free(req);
        close(sv[1]);
        return err;
    }

    char oldcwd_[PATH_MAX];
    std::string dir_;
};

// The work is done, yet the reply that says so never went out: the result
// must not be the null of a request served.
TEST_F(HungUpClient, ReplyThatDidNotGoOutIsNoSuccess) {
    const struct {
        const char* name;
        handler_t handler;
        const char* url;
        const char* body;
    } cases[] = {
        {"listing", do_get, "/v1", nullptr},
        {"count-only scan", do_post, "/v1/db/s/e", nullptr},
        {"sample of nothing", do_post, "/v1/db/s/e", "{\"command\": [\"sample\", \"5\"]}"},
        {"meta", do_post, "/v1/db/s/e", "{\"command\": [\"meta\"]}"},
        {"upload", do_put, "/v1/db/s/e/x.bin", ""},
        {"deletion", do_delete, "/v1/db/s/e/x.bin", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(Serve(c.handler, c.url, c.body), "400 Bad Request");
    }
}

// An upload stays in place when only its reply was lost, and so do the
// directories made for it.
TEST_F(HungUpClient, UploadKeptWhenItsReplyIsLost) {
    EXPECT_STREQ(Serve(do_put, "/v1/db2/s/e/x.bin", "abc"), "400 Bad Request");
    struct stat st;
    ASSERT_EQ(stat("base/db2/s/e/x.bin", &st), 0);
    EXPECT_EQ(st.st_size, 3);
}

}  // namespace
