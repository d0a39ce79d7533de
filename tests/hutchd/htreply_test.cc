// Reply bytes as they reach the client.
#include "htreply.h"
#include "hterr.h"
#include "hutchd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

// A reply on one end of a socket pair; Wire() closes the server end and
// returns everything the client received, with the Date line checked and
// replaced by "Date: *".
class Reply : public ::testing::Test {
protected:
    // SIGPIPE is ignored so that a write to a closed client fails with an error instead of killing
    // the test process.
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        client_ = sv[0];
        server_ = sv[1];
        // The request only supplies the descriptor and is freed right after create. The check
        // below shows the reply still holds the descriptor afterwards.
        htrequest_t* req = (htrequest_t*)calloc(1, sizeof(htrequest_t));
        req->fd = server_;
        ASSERT_EQ(htreply_create(&reply_, req), nullptr);
        free(req);
        EXPECT_EQ(reply_->fd, server_);
        // A fresh reply has no status. Later tests see it become non-null once a status block is
        // set.
        EXPECT_EQ(reply_->status, nullptr);
    }
    void TearDown() override {
        free(reply_);
        if (client_ >= 0) close(client_);
        if (server_ >= 0) close(server_);
    }
    std::string Wire() {
        // Closing the server end gives the client end of input, so the read loop below stops
        // instead of blocking.
        close(server_);
        server_ = -1;
        std::string got;
        char buf[8192];
        for (ssize_t n; (n = read(client_, buf, sizeof(buf))) > 0;) got.append(buf, (size_t)n);
        // The Date line changes every second, so it is matched in its full format and replaced by
        // "Date: *". format_first_only leaves any later text in a body alone.
        static const std::regex date(
            "\r\nDate: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [0-9]{2} "
            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
            "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
        return std::regex_replace(got, date, "\r\nDate: *\r\n", std::regex_constants::format_first_only);
    }
    void HangUp() {
        close(client_);
        client_ = -1;
    }
    int client_ = -1, server_ = -1;
    htreply_t* reply_ = nullptr;
};

// Every 200 head starts with these lines. kChunkedHead adds the headers that a first chunk sends
// when no status went out before it.
const std::string kHead200 = "HTTP/1.1 200 OK\r\nDate: *\r\nConnection: close\r\n";
const std::string kChunkedHead = kHead200 +
                                 "Transfer-encoding: chunked\r\n"
                                 "Content-type: application/octet-stream\r\n\r\n";

TEST_F(Reply, StatusBlockGoesOutOnce) {
    EXPECT_TRUE(htreply_status(reply_, "200 OK", nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(reply_->status, nullptr);
    // Only the first status block reaches the wire, yet this second call still returns true, and
    // its header never appears.
    EXPECT_TRUE(htreply_status(reply_, "404 Not Found", "X-A: 1", nullptr, nullptr, nullptr));
    EXPECT_EQ(Wire(), kHead200 + "\r\n");
}

TEST_F(Reply, FirstMissingHeaderLineEndsTheList) {
    // The header list stops at the first null, so "C: 3" and "D: 4" are dropped.
    EXPECT_TRUE(htreply_status(reply_, "200 OK", "A: 1", nullptr, "C: 3", "D: 4"));
    EXPECT_EQ(Wire(), kHead200 + "A: 1\r\n\r\n");
}

TEST_F(Reply, StatusBlockCarriesFourHeaderLines) {
    EXPECT_TRUE(htreply_status(reply_, "200 OK", "A: 1", "B: 2", "C: 3", "D: 4"));
    EXPECT_EQ(Wire(), kHead200 + "A: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n");
}

TEST_F(Reply, JsonReplyHasLengthAndType) {
    // With no status sent yet, the JSON call sends its own 200 head with length 7 and the JSON
    // type.
    EXPECT_TRUE(htreply_json(reply_, "{\"a\":1}", 7));
    EXPECT_EQ(Wire(), kHead200 +
                          "Content-length: 7\r\nContent-type: application/json\r\n\r\n"
                          "{\"a\":1}");
}

TEST_F(Reply, JsonAfterStatusWritesOnlyTheBody) {
    // After an explicit status the head is already closed by its blank line, so only the two body
    // bytes follow, with no length or type.
    EXPECT_TRUE(htreply_status(reply_, "200 OK", nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(htreply_json(reply_, "[]", 2));
    EXPECT_EQ(Wire(), kHead200 + "\r\n[]");
}

TEST_F(Reply, ChunksAreFramedInLowerCaseHex) {
    std::string page(40, 'p'), big(4096, 'b');
    // Sizes are in hex: 40 is "28", 4096 is "1000" and 1 is "1". A null, zero-length chunk writes
    // the closing "0\r\n\r\n".
    EXPECT_TRUE(htreply_chunk(reply_, page.data(), (int)page.size()));
    EXPECT_TRUE(htreply_chunk(reply_, big.data(), (int)big.size()));
    EXPECT_TRUE(htreply_chunk(reply_, "\xab", 1));
    EXPECT_TRUE(htreply_chunk(reply_, nullptr, 0));
    EXPECT_EQ(Wire(), kChunkedHead + "28; chunk\r\n" + page + "\r\n" + "1000; chunk\r\n" + big +
                          "\r\n" + "1; chunk\r\n\xab\r\n" + "0\r\n\r\n");
}

TEST_F(Reply, GatheredPiecesMakeOneChunk) {
    std::string hdr(40, 'h'), data(300, 'd');
    // Pieces of 40 and 300 bytes go out as one chunk of 340 bytes, which is 154 in hex.
    struct iovec part[2] = {{&hdr[0], hdr.size()}, {&data[0], data.size()}};
    EXPECT_TRUE(htreply_chunkv(reply_, part, 2));
    EXPECT_EQ(Wire(), kChunkedHead + "154; chunk\r\n" + hdr + data + "\r\n");
}

TEST_F(Reply, GatherRefusesWhatCannotBeOneChunk) {
    char b = 'x';
    struct iovec one = {&b, 1}, none = {&b, 0};
    struct iovec many[HTREPLY_MAXPART + 1];
    for (auto& m : many) m = one;
    struct iovec huge[2] = {{&b, (size_t)INT32_MAX}, {&b, 1}};
    struct {
        const struct iovec* part;
        int npart;
    } bad[] = {{&one, 0}, {many, HTREPLY_MAXPART + 1}, {&none, 1}, {huge, 2}};
    for (const auto& c : bad) EXPECT_FALSE(htreply_chunkv(reply_, c.part, c.npart)) << c.npart;
    // refused pieces never reach the wire: only the status block does
    EXPECT_EQ(Wire(), kChunkedHead);
}

TEST_F(Reply, ChunkHandedOverInPiecesIsOneChunk) {
    // The chunk is opened with a 2-byte head and a total of 7. The size line goes out at once, and
    // the remaining 5 bytes come as 3 + 2 through chunk_more.
    EXPECT_TRUE(htreply_chunk_open(reply_, "HH", 2, 7));
    EXPECT_TRUE(htreply_chunk_more(reply_, "345", 3));
    EXPECT_TRUE(htreply_chunk_more(reply_, "67", 2));
    EXPECT_TRUE(htreply_chunk_open(reply_, "H", 1, 1));  // a head alone is the whole chunk
    // An empty head with total 1 is allowed; the one byte comes with the next chunk_more.
    EXPECT_TRUE(htreply_chunk_open(reply_, "", 0, 1));
    EXPECT_TRUE(htreply_chunk_more(reply_, "9", 1));
    EXPECT_TRUE(htreply_chunk(reply_, "x", 1));
    EXPECT_EQ(Wire(), kChunkedHead + "7; chunk\r\nHH34567\r\n" + "1; chunk\r\nH\r\n" +
                          "1; chunk\r\n9\r\n" + "1; chunk\r\nx\r\n");
}

// Sizes out of range send nothing; while a chunk lacks bytes no other
// chunk may begin, and a stream given up then stays cut short.
TEST_F(Reply, PiecedChunkRefusesWhatBreaksTheFraming) {
    struct {
        int headsz;
        int32_t total;
    } bad[] = {{-1, 1}, {0, 0}, {2, 1}, {0, -1}};
    for (const auto& c : bad) EXPECT_FALSE(htreply_chunk_open(reply_, "HH", c.headsz, c.total)) << c.headsz;
    EXPECT_FALSE(htreply_chunk_more(reply_, "a", 1));  // no chunk begun
    // This open leaves 3 bytes owed. Four is too many, and an empty piece, a new open and a whole
    // chunk are all refused while bytes are owed.
    EXPECT_TRUE(htreply_chunk_open(reply_, "HH", 2, 5));
    EXPECT_FALSE(htreply_chunk_more(reply_, "abcd", 4));  // more than the chunk lacks
    EXPECT_FALSE(htreply_chunk_more(reply_, "", 0));
    EXPECT_FALSE(htreply_chunk_open(reply_, "H", 1, 1));
    EXPECT_FALSE(htreply_chunk(reply_, "x", 1));
    EXPECT_TRUE(htreply_chunk_more(reply_, "a", 1));
    // The wire ends mid-chunk, two bytes short, with no closing CRLF.
    EXPECT_EQ(Wire(), kChunkedHead + "5; chunk\r\nHHa");
}

TEST_F(Reply, ErrorReplyCarriesItsTextAsStatusAndBody) {
    // Before any output, the error is the whole reply: its text is the status line and also the
    // 13-byte body.
    htreply_error(reply_, "404 Not Found");
    EXPECT_EQ(Wire(),
              "HTTP/1.1 404 Not Found\r\nDate: *\r\nConnection: close\r\n"
              "Content-length: 13\r\nContent-type: application/plain\r\n\r\n404 Not Found");
}

TEST_F(Reply, ErrorReasonIsTheWholeText) {
    // The detail after the code stays in the status line, and the 29 bytes count the full text.
    htreply_error(reply_, "400 Bad Request - invalid url");
    EXPECT_EQ(Wire(),
              "HTTP/1.1 400 Bad Request - invalid url\r\nDate: *\r\nConnection: close\r\n"
              "Content-length: 29\r\nContent-type: application/plain\r\n\r\n"
              "400 Bad Request - invalid url");
}

TEST_F(Reply, ErrorInsideAStreamIsRawText) {
    // Once chunks have begun, the error text follows without chunk framing and with no closing
    // zero chunk.
    EXPECT_TRUE(htreply_chunk(reply_, "abcd", 4));
    htreply_error(reply_, "500 Internal Server Error");
    EXPECT_EQ(Wire(), kChunkedHead + "4; chunk\r\nabcd\r\n500 Internal Server Error");
}

TEST_F(Reply, WritesToAClosedClientFail) {
    HangUp();
    // The failed write still records a status, as the next check shows, and the later writes fail
    // too.
    EXPECT_FALSE(htreply_chunk(reply_, "abcd", 4));
    EXPECT_NE(reply_->status, nullptr);
    EXPECT_FALSE(htreply_chunk(reply_, "abcd", 4));
    // The empty closing chunk reports true here, while data and a JSON body fail.
    EXPECT_TRUE(htreply_chunk(reply_, nullptr, 0));
    EXPECT_FALSE(htreply_json(reply_, "{}", 2));
    htreply_error(reply_, "404 Not Found");
}

TEST_F(Reply, RefusalIsACompleteErrorReply) {
    // Refusal needs only a descriptor, not a reply object, and writes a complete reply with a
    // 23-byte body.
    EXPECT_TRUE(htreply_refuse(server_, "503 Service Unavailable"));
    EXPECT_EQ(Wire(),
              "HTTP/1.1 503 Service Unavailable\r\nDate: *\r\nConnection: close\r\n"
              "Content-length: 23\r\nContent-type: application/plain\r\n\r\n"
              "503 Service Unavailable");
}

// A client that takes nothing more once the socket is full is given up
// send_timeout after that, not after some multiple of it; every later
// write of the request then fails at once.
TEST_F(Reply, StalledReaderIsDroppedAfterSendTimeout) {
    // send_timeout is shared configuration. It is saved, set to one second to keep the stall
    // short, and restored at the end.
    const int saved = gl.conf.send_timeout;
    gl.conf.send_timeout = 1;
    // The client reads none of these 4 MiB, so the write stalls once the socket pair's buffers
    // fill. It must end after one timeout: at least 1 s and under 1.9 s.
    std::string big(4 << 20, 'x');
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_FALSE(htreply_chunk(reply_, big.data(), (int)big.size()));
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double took = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.9);
    // After the give-up, even a four-byte write fails.
    EXPECT_FALSE(htreply_chunk(reply_, "abcd", 4));
    gl.conf.send_timeout = saved;
}

TEST_F(Reply, FailedStatusBlockIsNotRepeated) {
    HangUp();
    // The status is recorded, but status_out stays false because the head never got out. The later
    // status call still returns true.
    EXPECT_FALSE(htreply_json(reply_, "{}", 2));
    EXPECT_NE(reply_->status, nullptr);
    EXPECT_FALSE(reply_->status_out);
    EXPECT_TRUE(htreply_status(reply_, "200 OK", nullptr, nullptr, nullptr, nullptr));
}

// A refusal names what it refused, escaped as the log escapes, and stays
// short enough for a status line whatever the client sent.
TEST(Refusal, EscapesAndBoundsWhatItNames) {
    // The detail is formatted after "400 Bad Request - ".
    EXPECT_STREQ(ht_bad_request("no column %s", "idd"), "400 Bad Request - no column idd");
    // Control bytes and bytes outside ASCII become \xHH in lower-case hex, so CR and LF cannot
    // split the status line.
    EXPECT_STREQ(ht_bad_request("no column %s", "a\r\nb\x7f\xc3\xbc"),
                 "400 Bad Request - no column a\\x0d\\x0ab\\x7f\\xc3\\xbc");
    // a client's own "\x0d" must not read as an escaped CR
    EXPECT_STREQ(ht_bad_request("no column %s", "a\\x0d\\"), "400 Bad Request - no column a\\x5cx0d\\x5c");
    std::string long_name(200, 'n');
    // Names longer than HT_ITEM_MAX are cut to that many characters, followed by "...".
    EXPECT_EQ(std::string(ht_item(long_name.c_str())), std::string(HT_ITEM_MAX, 'n') + "...");
    EXPECT_STREQ(ht_item("short"), "short");
    // 300 control bytes would escape to 1200 characters. The text stays under 400 and ends with a
    // whole escape before "...".
    std::string ctl(300, '\x01');
    std::string text = ht_bad_request("%s", ctl.c_str());
    EXPECT_LT(text.size(), 400u);
    EXPECT_EQ(text.substr(text.size() - 7), "\\x01...");
    // ht_reason gives the part after " - " when there is one, otherwise the whole text.
    EXPECT_STREQ(ht_reason("400 Bad Request - no column x"), "no column x");
    EXPECT_STREQ(ht_reason("500 Internal Server Error"), "500 Internal Server Error");
}

}  // namespace
