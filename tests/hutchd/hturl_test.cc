// Request-target parts and decoding.
#include "hturl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace {

// path is a std::string so that an expected path can hold an embedded NUL, as the %00 case does.
struct UrlCase {
    const char* url;
    std::string path;
};

// Query and fragment are dropped, and a leading scheme and authority are stripped. %XX is decoded
// once, and '+' becomes a space. Malformed escapes such as %zz or a trailing % are kept as
// written.
const UrlCase kUrls[] = {
    {"/v1/db", "/v1/db"},
    {"/v1/db?x=1", "/v1/db"},
    {"/v1/db#frag", "/v1/db"},
    {"/v1/db#a?b", "/v1/db"},
    {"/v1/db?q#f", "/v1/db"},
    {"http://host:8080/v1/db?x", "/v1/db"},
    {"//v1/db", "/db"},
    {"v1/db", "/db"},
    {"abc", "abc"},
    {"", ""},
    {"http://host", "http://host"},
    {"abc?x=//y/z", "abc"},
    {"/v1/a%2fb", "/v1/a/b"},
    {"/v1/a%2Fb", "/v1/a/b"},
    {"/v1/100%", "/v1/100%"},
    {"/v1/%zz", "/v1/%zz"},
    {"/v1/%4", "/v1/%4"},
    {"/v1/a+b", "/v1/a b"},
    {"/v1/a%2Bb", "/v1/a+b"},
    {"/v1/%2541", "/v1/%41"},
    {"/v1/db%00x", std::string("/v1/db\0x", 8)},
    {"/v1/my%20db", "/v1/my db"},
    {"/v1/%e2%82%ac", "/v1/\xe2\x82\xac"},
    // an authority only at the start or right after a scheme
    {"//host:1/v1/db", "/v1/db"},
    {"HTTP+s.x-1://h/v1/db", "/v1/db"},
    {"http:/v1/db", "/v1/db"},
    {"/v1/a//x/v1/b", "/v1/a//x/v1/b"},
    {"/v1/a//x/v1/b?q//y", "/v1/a//x/v1/b"},
    {"x/v1//h/v1/b", "/v1//h/v1/b"},
    {"1x://h/v1/db", "//h/v1/db"},
    {"/v1/a%2f%2fx/v1/b", "/v1/a//x/v1/b"},
};

TEST(Url, SplitsAndDecodesTableOfTargets) {
    for (const UrlCase& c : kUrls) {
        SCOPED_TRACE(c.url);
        size_t len = 0;
        // hturl_path returns an allocation released with free and reports its length through len.
        // The comparison uses len because a decoded path may contain NUL.
        char* path = hturl_path(c.url, &len);
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path, len), c.path);
        free(path);
    }
}

}  // namespace
