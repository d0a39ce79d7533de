// Request head reading and parsing, over a real socket pair.
#include "htreq.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns both ends of a connected AF_UNIX stream pair: client is what the test writes, server is
// what htreq_create reads. The destructor closes only descriptors that are still >= 0, so a test
// that closes an end itself must set it to -1 first.
struct Conn {
    int client = -1, server = -1;
    Conn() {
        int sv[2];
        // EXPECT rather than ASSERT because a constructor cannot return from the test; if
        // socketpair fails, both descriptors stay -1 and the destructor closes nothing.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client = sv[0];
        server = sv[1];
    }
    ~Conn() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

// Sends the bytes, closes the client's sending side, reads the request.
const char* ReadRequest(const std::string& wire, htrequest_t** req) {
    // The pair lives only for this call, so both ends are closed once htreq_create has returned.
    Conn c;
    // The whole wire is queued before reading starts. MSG_NOSIGNAL makes a send to a dead peer
    // return an error instead of raising SIGPIPE.
    EXPECT_EQ(send(c.client, wire.data(), wire.size(), MSG_NOSIGNAL), (ssize_t)wire.size());
    // Half-closing the write side gives the reader end-of-file right after the last byte. This is
    // how the truncated cases end with E_CLOSED instead of waiting out the time budget.
    shutdown(c.client, SHUT_WR);
    return htreq_create(req, c.server);
}

// One row of the head table. The expected fields from method to body are compared only when err is
// null. contentlength is -1 when no Content-Length header was sent, and body holds the bytes read
// past the end of the head.
struct HeadCase {
    const char* what;
    std::string wire;
    const char* err;          // expected error text, null for success
    const char* method;
    const char* url;
    const char* proto;
    const char* host;
    int64_t contentlength;
    std::string body;         // bytes that came behind the head
};

// Builds n extra header lines. With the Host line, Lines(97) gives 98 header lines, which are
// accepted; Lines(98) gives 99, which are refused.
std::string Lines(int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += "X-Line: " + std::to_string(i) + "\r\n";
    return s;
}

// Builds a head of exactly total bytes by filling the X-Pad value with 'p'. The fixed prefix is 34
// bytes and the tail is 4 with the blank line or 2 without it. So Padded(10239, true) holds 10201
// 'p's. total must exceed prefix plus tail, because the size_t subtraction has no check.
std::string Padded(size_t total, bool blank) {
    std::string head = "GET /v1 HTTP/1.1\r\nHost: h\r\nX-Pad: ";
    std::string tail = blank ? "\r\n\r\n" : "\r\n";
    return head + std::string(total - head.size() - tail.size(), 'p') + tail;
}

// Failure rows leave every expected value null, 0 or empty. The loop continues before reading
// them.
HeadCase Fail(const char* what, std::string wire, const char* err) {
    return {what, std::move(wire), err, nullptr, nullptr, nullptr, nullptr, 0, ""};
}

// Exact error texts, compared byte for byte with EXPECT_STREQ.
const char* const E_LINE = "htreq_parse: invalid req line";
const char* const E_10 = "htreq_parse: HTTP/1.0 not supported";
const char* const E_PROTO = "htreq_parse: protocol not supported";
const char* const E_HOST = "htreq_parse: invalid Host header";
const char* const E_NOHOST = "htreq_parse: missing Host header";
const char* const E_CLOSED = "clnt closed without valid req";

// Each row runs on a fresh socket pair. Whichever blank line comes first, bare or CRLF, ends the
// head, and everything after it is kept as body. The 31-byte NUL row includes the NUL in the wire,
// and the blank line behind it is never found.
const std::vector<HeadCase> kHeads = {
    {"plain", "GET /v1 HTTP/1.1\r\nHost: h\r\n\r\n", nullptr, "GET", "/v1", "HTTP/1.1", "h", -1, ""},
    {"bare newlines", "GET /v1 HTTP/1.1\nHost: h\n\n", nullptr, "GET", "/v1", "HTTP/1.1", "h", -1, ""},
    {"earliest blank line ends the head",
     "PUT /v1/d/s/e/p HTTP/1.1\nHost: h\n\nHost: /bad\r\n\r\n", nullptr, "PUT", "/v1/d/s/e/p",
     "HTTP/1.1", "h", -1, "Host: /bad\r\n\r\n"},
    {"crlf blank line before a later bare one",
     "GET /v1 HTTP/1.1\r\nHost: h\r\n\r\nab\n\nc", nullptr, "GET", "/v1", "HTTP/1.1", "h", -1,
     "ab\n\nc"},
    {"empty method", " /v1 HTTP/1.1\r\nHost: h\r\n\r\n", nullptr, "", "/v1", "HTTP/1.1", "h", -1, ""},
    Fail("two words", "GET /v1\r\nHost: h\r\n\r\n", E_PROTO),
    Fail("two words and a space", "GET /v1 \r\nHost: h\r\n\r\n", E_PROTO),
    Fail("empty words", " \r\nHost: h\r\n\r\n", E_PROTO),
    Fail("double space", "GET  /v1 HTTP/1.1\r\nHost: h\r\n\r\n", E_LINE),
    Fail("trailing space", "GET /v1 HTTP/1.1 \r\nHost: h\r\n\r\n", E_LINE),
    Fail("one word", "GET\r\nHost: h\r\n\r\n", E_LINE),
    Fail("empty head", "\r\n\r\n", E_LINE),
    Fail("HTTP/1.0", "GET /v1 HTTP/1.0\r\nHost: h\r\n\r\n", E_10),
    Fail("http/1.0 lower case", "GET /v1 http/1.0\r\nHost: h\r\n\r\n", E_10),
    Fail("HTTP/1.2", "GET /v1 HTTP/1.2\r\nHost: h\r\n\r\n", E_PROTO),
    Fail("HTTP/2", "GET /v1 HTTP/2\r\nHost: h\r\n\r\n", E_PROTO),
    Fail("http/1.1 lower case", "GET /v1 http/1.1\r\nHost: h\r\n\r\n", E_PROTO),
    Fail("odd protocol", "get /v1 FOO\r\nHost: h\r\n\r\n", E_PROTO),
    {"host with port", "GET /v1 HTTP/1.1\r\nhost: example:8080\r\n\r\n", nullptr, "GET", "/v1",
     "HTTP/1.1", "example", -1, ""},
    Fail("host leading dot", "GET /v1 HTTP/1.1\r\nHost: .example\r\n\r\n", E_HOST),
    Fail("host with slash", "GET /v1 HTTP/1.1\r\nHost: a/b\r\n\r\n", E_HOST),
    {"empty host", "GET /v1 HTTP/1.1\r\nHost:\r\n\r\n", nullptr, "GET", "/v1", "HTTP/1.1", "", -1, ""},
    {"host value blanks", "GET /v1 HTTP/1.1\r\nHost: \t h \r\n\r\n", nullptr, "GET", "/v1",
     "HTTP/1.1", "h ", -1, ""},
    Fail("every host checked", "GET /v1 HTTP/1.1\r\nHost: a/\r\nHost: b\r\n\r\n", E_HOST),
    Fail("no host", "GET /v1 HTTP/1.1\r\nAccept: */*\r\n\r\n", E_NOHOST),
    {"body bytes kept", "POST /v1 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}extra", nullptr,
     "POST", "/v1", "HTTP/1.1", "h", 2, "{}extra"},
    {"98 header lines", "GET /v1 HTTP/1.1\r\nHost: h\r\n" + Lines(97) + "\r\n", nullptr, "GET", "/v1",
     "HTTP/1.1", "h", -1, ""},
    Fail("99 header lines", "GET /v1 HTTP/1.1\r\nHost: h\r\n" + Lines(98) + "\r\n",
         "htreq_parse: too many lines in req"),
    {"head of 10239 bytes", Padded(10239, true), nullptr, "GET", "/v1", "HTTP/1.1", "h", -1, ""},
    Fail("head of 10240 bytes", Padded(10240, true), "clnt overflowed request buffer"),
    Fail("no blank line in 10239 bytes", Padded(10239, false), "clnt overflowed request buffer"),
    Fail("closed before the blank line", "GET /v1 HTTP/1.1\r\nHost: h\r\n", E_CLOSED),
    Fail("closed at once", "", E_CLOSED),
    Fail("NUL hides the blank line", std::string("GET /v1 HTTP/1.1\r\nHost: h\0\r\n\r\n", 31), E_CLOSED),
};

TEST(RequestHead, ParsesTableOfHeads) {
    for (const HeadCase& c : kHeads) {
        SCOPED_TRACE(c.what);
        // A non-null placeholder, so the EXPECT_EQ(req, nullptr) below proves that htreq_create
        // clears *req on failure rather than leaving it untouched.
        htrequest_t* req = reinterpret_cast<htrequest_t*>(1);
        const char* err = ReadRequest(c.wire, &req);
        if (c.err) {
            // ASSERT, so EXPECT_STREQ never compares a null err.
            ASSERT_NE(err, nullptr);
            EXPECT_STREQ(err, c.err);
            EXPECT_EQ(req, nullptr);
            continue;
        }
        ASSERT_EQ(err, nullptr) << err;
        ASSERT_NE(req, nullptr);
        EXPECT_STREQ(req->method, c.method);
        EXPECT_STREQ(req->url, c.url);
        EXPECT_STREQ(req->proto, c.proto);
        EXPECT_STREQ(req->host, c.host);
        EXPECT_EQ(req->contentlength, c.contentlength);
        // bodysz must be non-negative before it is cast to size_t for the string length.
        ASSERT_GE(req->bodysz, 0);
        EXPECT_EQ(std::string(req->body, (size_t)req->bodysz), c.body);
        // Every success row frames its body soundly, so none may carry a framing refusal.
        EXPECT_EQ(req->framing_err, nullptr);
        // The test releases the whole request with free alone.
        free(req);
    }
}

// Where the body ends must be beyond doubt: a head that frames it in any
// doubtful way still parses (so the client can be told why) but carries
// the refusal instead of a length.
TEST(RequestHead, FramesTheBodyStrictly) {
    // Framing refusals are expected as full status lines, compared exactly.
    const char* const BAD_LEN = "400 Bad Request - invalid content length";
    const char* const CODED = "501 Not Implemented - transfer encoding";
    const char* const BAD_HEADER = "400 Bad Request - invalid header";
    // contentlength is compared only when framing_err is null; refused rows leave it as 0 and
    // unchecked.
    struct Case {
        const char* headers;
        int64_t contentlength;   // when sound
        const char* framing_err;
    } cases[] = {
        {"", -1, nullptr},
        {"Content-Length: 0\r\n", 0, nullptr},
        {"Content-Length: 10\r\n", 10, nullptr},
        {"content-length: 010\r\n", 10, nullptr},   // leading zeros pad, never octal
        {"Content-Length:\t 7 \t\r\n", 7, nullptr},
        {"Content-Length: 9223372036854775807\r\n", INT64_MAX, nullptr},
        {"Content-Length: 5\r\nContent-Length: 005\r\n", 5, nullptr},
        {"Content-Length: 0x10\r\n", 0, BAD_LEN},
        {"Content-Length: 5abc\r\n", 0, BAD_LEN},
        {"Content-Length: +5\r\n", 0, BAD_LEN},
        {"Content-Length: -1\r\n", 0, BAD_LEN},
        {"Content-Length: abc\r\n", 0, BAD_LEN},
        {"Content-Length:\r\n", 0, BAD_LEN},
        {"Content-Length: 5 5\r\n", 0, BAD_LEN},
        {"Content-Length: 5,5\r\n", 0, BAD_LEN},
        {"Content-Length: 9223372036854775808\r\n", 0, BAD_LEN},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 0, BAD_LEN},
        {"Content-Length: 6\r\nContent-Length: x\r\nContent-Length: 6\r\n", 0, BAD_LEN},
        {"Transfer-Encoding: chunked\r\n", 0, CODED},
        {"transfer-encoding: identity\r\n", 0, CODED},
        {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", 0, CODED},
        {"Content-Length: x\r\nTransfer-Encoding: gzip\r\n", 0, CODED},
        {"Content-Length : 5\r\n", 0, BAD_HEADER},
        {"Transfer-Encoding\t: chunked\r\nContent-Length: 5\r\n", 0, BAD_HEADER},
        {"Content-Length: 5\r\nX: y\r\n Transfer-Encoding: chunked\r\n", 0, BAD_HEADER},
        {"Content-Length: 5\r\nX: y\r\n\t6\r\n", 0, BAD_HEADER},
        {"Content-Length: 5\rTransfer-Encoding: chunked\r\n", 0, BAD_HEADER},
        {": 5\r\n", 0, BAD_HEADER},
        // a name is a token: a proxy that reads a name with any other
        // byte as the header it resembles frames another body, or
        // another host
        {"Transfer-Encoding\x0b: chunked\r\nContent-Length: 2\r\n", 0, BAD_HEADER},
        {"Host\x0b: evil\r\n", 0, BAD_HEADER},
        {"Content(Length: 5\r\n", 0, BAD_HEADER},
        {"X-\xc4\xb1: 1\r\n", 0, BAD_HEADER},
        {"X-\x7f: 1\r\n", 0, BAD_HEADER},
        {"X!#$%&'*+-.^_`|~09azAZ: 1\r\nContent-Length: 5\r\n", 5, nullptr},
        // a line that is no header, and a second host, each mean another
        // request to some other reader
        {"Content-Length: 5\r\nX-No-Colon\r\n", 0, BAD_HEADER},
        {"Host: h\r\n", 0, BAD_HEADER},
        {"hOST: other:80\r\n", 0, BAD_HEADER},
        {"Content-Length: 5\r\nX-Note: a \t b\r\n", 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        htrequest_t* req = nullptr;
        // Each header set sits between a PUT request line carrying Host: h and the blank line. So
        // the "Host: h" rows in the table make a second Host line.
        std::string wire = std::string("PUT /v1/d/s/e/p HTTP/1.1\r\nHost: h\r\n") + c.headers + "\r\n";
        // htreq_create must succeed even when framing is refused, because the refusal travels in
        // framing_err so that a response can still be sent.
        ASSERT_EQ(ReadRequest(wire, &req), nullptr);
        if (c.framing_err) {
            EXPECT_STREQ(req->framing_err, c.framing_err);
        } else {
            EXPECT_EQ(req->framing_err, nullptr);
            EXPECT_EQ(req->contentlength, c.contentlength);
        }
        free(req);
    }
}

// In every variant the only Host line is itself malformed. The expected outcome is the
// invalid-header refusal with host left as "", not the missing-Host error.
TEST(RequestHead, TellsADoubtfulLineBeforeAMissingHost) {
    // The doubtful line may be the one Host line itself: the client hears
    // what is wrong with what it sent, not that its Host is missing.
    for (const char* headers : {"Host : h\r\n", "Host\t: h\r\n", " Host: h\r\n", "Host h\r\n"}) {
        SCOPED_TRACE(headers);
        htrequest_t* req = nullptr;
        std::string wire = std::string("GET /v1 HTTP/1.1\r\n") + headers + "\r\n";
        ASSERT_EQ(ReadRequest(wire, &req), nullptr);
        EXPECT_STREQ(req->framing_err, "400 Bad Request - invalid header");
        EXPECT_STREQ(req->host, "");
        free(req);
    }
}

// Sends the bytes one at a time with a pause between them, stopping when
// the reader has hung up.
void Trickle(int fd, std::string wire, std::chrono::milliseconds gap) {
    // Each byte goes in its own send, so the reader sees many one-byte reads.
    for (char ch : wire) {
        // A failed send means the reader has closed its end; the thread stops without shutting
        // down.
        if (send(fd, &ch, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(gap);
    }
    // Half-close only after every byte was sent, giving the reader end-of-file.
    shutdown(fd, SHUT_WR);
}

// 30 bytes at 20 ms each take about 0.6 s. This is well within the budget, so the head must be
// assembled across many short reads.
TEST(RequestHead, AcceptsAHeadSentByteByByte) {
    Conn c;
    std::string wire = "GET /v1 HTTP/1.1\r\nHost: h\r\n\r\n";
    std::thread t(Trickle, c.client, wire, std::chrono::milliseconds(20));
    htrequest_t* req = nullptr;
    const char* err = htreq_create(&req, c.server);
    // Joined before any ASSERT, so an early return never destroys a joinable std::thread, which
    // would call std::terminate.
    t.join();
    ASSERT_EQ(err, nullptr) << err;
    EXPECT_STREQ(req->url, "/v1");
    // Nothing follows the blank line, so no body bytes were read ahead.
    EXPECT_EQ(req->bodysz, 0);
    free(req);
}

// Every byte arrives well within the time budget, but the head never
// ends: only a budget for the whole head stops the reader.  Were it
// renewed per packet, the sender would finish first and the reader would
// report the closed connection instead.
TEST(RequestHead, TimeBudgetCoversTheWholeHead) {
    Conn c;
    // 26 bytes of prefix plus 100 'x' make 126 bytes with no blank line. At 100 ms each, sending
    // them all takes about 12.6 s, longer than the reader's whole budget.
    std::string wire = "GET /v1 HTTP/1.1\r\nX-Slow: " + std::string(100, 'x');
    std::thread t(Trickle, c.client, wire, std::chrono::milliseconds(100));
    htrequest_t* req = nullptr;
    const char* err = htreq_create(&req, c.server);
    // Closing the read end makes Trickle's next send fail, so the thread stops instead of sending
    // the rest. Setting -1 keeps ~Conn from closing the descriptor a second time.
    close(c.server);
    c.server = -1;
    t.join();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "clnt timed out");
    EXPECT_EQ(req, nullptr);
}

}  // namespace
