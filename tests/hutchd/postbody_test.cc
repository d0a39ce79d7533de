// The POST body parser: shapes it accepts, shapes it refuses, and what it
// builds from them.
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postbody.h"

namespace {

const char* const kInvalid = "400 Bad Request - invalid content";

struct Parsed {
    const char* err = nullptr;
    colname_t* col = nullptr;
    cond_t* cond = nullptr;
    command_t cmd{};
    fragment_t frag{-7, -7};

    explicit Parsed(const std::string& body) {
        std::vector<char> buf(body.begin(), body.end());
        buf.push_back(0);
        cmd.argc = 99;  // must be reset by the parser
        err = parse_entity_request(&col, &cond, &cmd, &frag, buf.data(), (int)body.size());
    }
    ~Parsed() {
        colname_free(col);
        cond_free(cond);
        for (int i = 0; i < cmd.argc; i++) free(cmd.argv[i]);
    }
    std::vector<std::string> columns() const {
        std::vector<std::string> v;
        for (colname_t* c = col; c; c = c->next) v.push_back(c->name);
        return v;
    }
    // "col op [args]" per condition, "-" when arg is null.
    std::vector<std::string> conditions() const {
        std::vector<std::string> v;
        for (cond_t* c = cond; c; c = c->next) {
            std::string s = std::string(c->colname) + " " + c->op + " " + std::to_string(c->narg);
            if (!c->arg) s += " -";
            for (int i = 0; i < c->narg; i++) s += std::string(" ") + c->arg[i];
            v.push_back(s);
        }
        return v;
    }
    std::vector<std::string> words() const {
        std::vector<std::string> v;
        for (int i = 0; i < cmd.argc; i++) v.push_back(cmd.argv[i]);
        return v;
    }
};

TEST(PostBody, RefusesBodiesThatAreNotARequestObject) {
    const char* bad[] = {
        "",
        "   ",
        "[]",
        "5",
        "{",
        "{\"column\": [\"a\"]",
        "\"column\"",
        "{\"Column\": [\"a\"]}",
        "{\"column\": [\"a\"], \"extra\": 1}",
        "{\"column\"}",
        "{\"column\" [\"a\"]}",
        "{5: [\"a\"]}",
        "{\"column\": \"a\"}",
        "{\"column\": [\"a\", 1]}",
        "{\"column\": [\"a\", [\"b\"]]}",
        "{\"column\": [\"a\": \"b\"]}",
        "{\"column\": {\"a\": 1}}",
        "{\"column\": [\"a\"], \"column\": [\"b\"]}",
        "{\"condition\": [[\"a\", \"==\", \"1\"]], \"condition\": []}",
        "{\"command\": [\"meta\"], \"command\": [\"meta\"]}",
        "{\"fragment\": [1, 2], \"fragment\": [0, 2]}",
        "{\"column\": [\"a\"], \"command\": 5}",
        // a command without a name, alone or after a real one
        "{\"command\": []}",
        "{\"command\": [], \"command\": [\"meta\"]}",
        // separators missing, doubled or trailing, which the tokenizer
        // would mend by guesswork
        "{\"column\": [\"id\" \"t\"]}",
        "{\"column\": [\"id\",, \"t\"]}",
        "{\"column\": [, \"id\"]}",
        "{\"column\": [\"id\",]}",
        "{\"column\": [\"id\"],}",
        "{, \"column\": [\"id\"]}",
        "{\"column\": [\"id\"] \"fragment\": [0, 2]}",
        "{\"column\" : : [\"id\"]}",
        "{\"column\", [\"id\"]}",
        "{\"fragment\": [0 2]}",
        "{\"fragment\": [0, 2 3]}",
        "{\"condition\": [[\"a\" \"isnull\"]]}",
        "{\"condition\": [[\"a\", \"in\", [\"1\" \"2\"]]]}",
        "{\"column\": [\"id\"]]}",
        "{\"column\": [\"id\"}",
        "{\"column\": [\"i\nd\"]}",
        "{\"column\": [\"id\"]} {}",
    };
    for (const char* body : bad) {
        Parsed p(body);
        EXPECT_STREQ(p.err, kInvalid) << body;
        EXPECT_EQ(p.col, nullptr) << body;
        EXPECT_EQ(p.cond, nullptr) << body;
        EXPECT_EQ(p.cmd.argc, 0) << body;
    }
}

TEST(PostBody, EmptyRequestsLeaveEverythingUnset) {
    const char* empty[] = {"{}", " { } ", "{\"column\": []}", "{\"condition\": []}",
                           "{\"fragment\": [0, 0]}"};
    for (const char* body : empty) {
        Parsed p(body);
        EXPECT_EQ(p.err, nullptr) << body;
        EXPECT_EQ(p.col, nullptr) << body;
        EXPECT_EQ(p.cond, nullptr) << body;
        EXPECT_EQ(p.cmd.argc, 0) << body;
        EXPECT_EQ(p.frag.id, 0) << body;
        EXPECT_EQ(p.frag.nfrag, 0) << body;
    }
}

TEST(PostBody, ColumnsKeepBodyOrder) {
    Parsed p("{\"column\": [\"b\", \"a\", \"x\", \"\"]}");
    ASSERT_EQ(p.err, nullptr);
    EXPECT_EQ(p.columns(), (std::vector<std::string>{"b", "a", "x", ""}));
}

// Every string means what JSON says, whichever escapes the client's
// encoder chose: names, operators, literals, command words and keys.
TEST(PostBody, StringsAreDecodedAsJson) {
    struct Case {
        const char* text;   // between the quotes, as sent
        std::string want;   // empty: refused
    } cases[] = {
        {"plain", "plain"},
        {"size\\\"in", "size\"in"},
        {"a\\\\b", "a\\b"},
        {"a\\/b", "a/b"},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
        {"Z\\u00fcrich", "Z\xc3\xbcrich"},
        {"Z\\u00FCrich", "Z\xc3\xbcrich"},
        {"\xc3\xbc raw", "\xc3\xbc raw"},
        {"\\u0041\\u07ff\\u0800\\uffff", "A\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
        {"\\udbff\\udfff", "\xf4\x8f\xbf\xbf"},
        {"\\u007f", "\x7f"},
        {"\\ud83d", ""},              // high surrogate alone
        {"\\ud83dx", ""},
        {"\\ud83d\\u0041", ""},       // not followed by a low one
        {"\\ude00", ""},              // low surrogate alone
        {"\\u0000", ""},              // would cut the C string short
        {"a\\x41", ""},
        {"a\\'", ""},
        {"\\u00g1", ""},
        {"a\tb", ""},                 // raw control bytes
        {"a\nb", ""},
        {"a\x01", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string t = c.text;
        const std::vector<std::string> bodies = {
            "{\"column\": [\"" + t + "\"]}",
            "{\"column\": [\"a\"], \"condition\": [[\"" + t + "\", \"" + t + "\", \"" + t + "\"]]}",
            "{\"column\": [\"a\"], \"condition\": [[\"a\", \"in\", [\"1\", \"" + t + "\"]]]}",
            "{\"command\": [\"sample\", \"" + t + "\"]}",
        };
        for (const std::string& body : bodies) {
            Parsed p(body);
            if (c.want.empty()) {
                EXPECT_STREQ(p.err, kInvalid) << body;
                EXPECT_EQ(p.col, nullptr);
                EXPECT_EQ(p.cond, nullptr);
                EXPECT_EQ(p.cmd.argc, 0);
                continue;
            }
            ASSERT_EQ(p.err, nullptr) << body;
            if (p.cmd.argc) {
                EXPECT_EQ(p.words(), (std::vector<std::string>{"sample", c.want}));
            } else if (p.cond && p.cond->narg == 2) {
                EXPECT_EQ(std::string(p.cond->arg[1]), c.want);
            } else if (p.cond) {
                EXPECT_EQ(std::string(p.cond->colname), c.want);
                EXPECT_EQ(std::string(p.cond->op), c.want);
                EXPECT_EQ(std::string(p.cond->arg[0]), c.want);
            } else {
                EXPECT_EQ(p.columns(), std::vector<std::string>{c.want});
            }
        }
    }
    Parsed key("{\"col\\u0075mn\": [\"a\"], \"\\u0066ragment\": [1, 2]}");
    ASSERT_EQ(key.err, nullptr);
    EXPECT_EQ(key.columns(), std::vector<std::string>{"a"});
    EXPECT_EQ(key.frag.nfrag, 2);
    EXPECT_STREQ(Parsed("{\"column\\x\": [\"a\"]}").err, kInvalid);
}

TEST(PostBody, AnEmptyEarlierValueMayBeRepeated) {
    Parsed p("{\"column\": [], \"column\": [\"b\"], \"fragment\": [0, 0], \"fragment\": [1, 2]}");
    ASSERT_EQ(p.err, nullptr);
    EXPECT_EQ(p.columns(), std::vector<std::string>{"b"});
    EXPECT_EQ(p.frag.id, 1);
    EXPECT_EQ(p.frag.nfrag, 2);
}

TEST(PostBody, ConditionShapes) {
    struct Case {
        const char* cond;
        std::vector<std::string> want;  // empty: refused
    } cases[] = {
        {"[[\"a\", \"isnull\"]]", {"a isnull 0 -"}},
        {"[[\"a\", \"isnull\"], [\"a\", \"isnotnull\"]]", {"a isnull 0 -", "a isnotnull 0 -"}},
        {"[[\"a\", \">\", \"5\"]]", {"a > 1 5"}},
        {"[[\"a\", \"in\", [\"1\", \"2\", \"3\"]]]", {"a in 3 1 2 3"}},
        {"[[\"a\", \"in\", []], [\"b\", \"==\", \"x\"]]", {"a in 0", "b == 1 x"}},
        {"[[\"a\", \">\", 5]]", {}},
        {"[[\"a\"]]", {}},
        {"[[\"a\", \"==\", \"1\", \"2\"]]", {}},
        {"[[\"a\", \"in\", [\"1\", 2]]]", {}},
        {"[[\"a\", \"in\", [[\"1\"]]]]", {}},
        {"[[1, \"==\", \"1\"]]", {}},
        {"[[\"a\", null]]", {}},
        {"[\"a\"]", {}},
        {"[[\"a\", \"==\", \"1\"], 7]", {}},
        {"[[\"a\", \"==\", {\"x\": \"1\"}]]", {}},
        // each operator in its own shape: a comparison takes one string,
        // in a list (none is the empty list), isnull and isnotnull no
        // literal (none, or the empty list); the words in any case
        {"[[\"a\", \">\", [\"0\"]]]", {}},
        {"[[\"a\", \"==\", [\"1\", \"2\"]]]", {}},
        {"[[\"a\", \"<=\", []]]", {}},
        {"[[\"a\", \"!=\"]]", {}},
        {"[[\"a\", \"in\", \"5\"]]", {}},
        {"[[\"a\", \"In\", \"5\"]]", {}},
        {"[[\"a\", \"in\"]]", {"a in 0 -"}},
        {"[[\"a\", \"IN\", [\"5\"]]]", {"a IN 1 5"}},
        {"[[\"a\", \"isnull\", \"5\"]]", {}},
        {"[[\"a\", \"isnotnull\", \"\"]]", {}},
        {"[[\"a\", \"isnull\", [\"5\"]]]", {}},
        {"[[\"a\", \"IsNotNull\", [\"5\"]]]", {}},
        {"[[\"a\", \"isnull\", []]]", {"a isnull 0"}},
        {"[[\"a\", \"ISNOTNULL\"]]", {"a ISNOTNULL 0 -"}},
        // a word that is no operator is the scan's to refuse, whatever follows
        {"[[\"a\", \"=\", [\"0\"]]]", {"a = 1 0"}},
        {"[[\"a\", \"=\"]]", {"a = 0 -"}},
    };
    for (const Case& c : cases) {
        std::string body = std::string("{\"column\": [\"a\"], \"condition\": ") + c.cond + "}";
        Parsed p(body);
        if (c.want.empty()) {
            EXPECT_STREQ(p.err, kInvalid) << body;
            EXPECT_EQ(p.cond, nullptr) << body;
            EXPECT_EQ(p.col, nullptr) << body;
        } else {
            ASSERT_EQ(p.err, nullptr) << body;
            EXPECT_EQ(p.conditions(), c.want) << body;
            EXPECT_EQ(p.columns(), std::vector<std::string>{"a"}) << body;
        }
    }
}

TEST(PostBody, KeysAfterAConditionAreStillRead) {
    Parsed p("{\"condition\": [[\"a\", \"in\", [\"1\", \"2\"]], [\"b\", \"isnull\"]], "
             "\"column\": [\"a\", \"b\"], \"fragment\": [2, 3]}");
    ASSERT_EQ(p.err, nullptr);
    EXPECT_EQ(p.conditions(), (std::vector<std::string>{"a in 2 1 2", "b isnull 0 -"}));
    EXPECT_EQ(p.columns(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.frag.id, 2);
    EXPECT_EQ(p.frag.nfrag, 3);
}

TEST(PostBody, CommandWords) {
    Parsed one("{\"command\": [\"meta\"], \"fragment\": [0, 2]}");
    ASSERT_EQ(one.err, nullptr);
    EXPECT_EQ(one.words(), std::vector<std::string>{"meta"});

    Parsed two("{\"command\": [\"sample\", \"100\"]}");
    ASSERT_EQ(two.err, nullptr);
    EXPECT_EQ(two.words(), (std::vector<std::string>{"sample", "100"}));

    EXPECT_STREQ(Parsed("{\"command\": [\"sample\", 100]}").err, kInvalid);

    for (int n : {49, 50}) {
        std::string body = "{\"command\": [";
        for (int i = 0; i < n; i++) body += (i ? ",\"w" : "\"w") + std::to_string(i) + "\"";
        body += "]}";
        Parsed p(body);
        if (n == 49) {
            ASSERT_EQ(p.err, nullptr);
            EXPECT_EQ(p.cmd.argc, 49);
            EXPECT_STREQ(p.cmd.argv[48], "w48");
        } else {
            EXPECT_STREQ(p.err, kInvalid);
            EXPECT_EQ(p.cmd.argc, 0);
        }
    }
}

TEST(PostBody, FragmentNumbers) {
    // A fragment is two JSON integers with 0 <= id < count, or [0, 0] for
    // none.  Anything else that is not an integer in int is no content the
    // walk understands; integers that name no fragment are a bad request.
    struct Case {
        const char* frag;
        const char* err;
        int id, nfrag;
    } cases[] = {
        {"[1, 4]", nullptr, 1, 4},
        {"[123456, 123457]", nullptr, 123456, 123457},
        {"[2147483646, 2147483647]", nullptr, 2147483646, 2147483647},
        {"[0, 0]", nullptr, 0, 0},
        {"[-0, 1]", nullptr, 0, 1},
        {"[1, 0]", "400 Bad Request - invalid fragment [1, 0]", 0, 0},         // a count of 0 means none, with id 0 only
        {"[1, 1]", "400 Bad Request - invalid fragment [1, 1]", 0, 0},
        {"[-1, 2]", "400 Bad Request - invalid fragment [-1, 2]", 0, 0},
        {"[0, -1]", "400 Bad Request - invalid fragment [0, -1]", 0, 0},
        {"[2147483647, -2147483648]", "400 Bad Request - invalid fragment [2147483647, -2147483648]", 0, 0},
        // numbers as JSON writes them: no leading zero, sign, fraction or exponent
        {"[01, 2]", kInvalid, 0, 0},
        {"[0, 001]", kInvalid, 0, 0},
        {"[01, 010]", kInvalid, 0, 0},
        {"[00, 2]", kInvalid, 0, 0},
        {"[-01, 2]", kInvalid, 0, 0},
        {"[-00, 2]", kInvalid, 0, 0},
        {"[-, 2]", kInvalid, 0, 0},
        {"[1.0, 2]", kInvalid, 0, 0},
        {"[1e0, 2]", kInvalid, 0, 0},
        {"[0, 1E1]", kInvalid, 0, 0},
        {"[0.5, 2]", kInvalid, 0, 0},
        {"[1e300, 2]", kInvalid, 0, 0},
        {"[1, 2e0]", kInvalid, 0, 0},
        {"[true, false]", kInvalid, 0, 0},
        {"[true, 3]", kInvalid, 0, 0},
        {"[null, 2]", kInvalid, 0, 0},
        {"[0x1, 4]", kInvalid, 0, 0},
        {"[+1, 4]", kInvalid, 0, 0},
        {"[1x, 4]", kInvalid, 0, 0},
        {"[\"1\", \"4\"]", kInvalid, 0, 0},
        {"[1]", kInvalid, 0, 0},
        {"[1, 2, 3]", kInvalid, 0, 0},
        {"[1, 00000000000000000002]", kInvalid, 0, 0},  // 20 characters
        {"[1, 9999999999999999999]", kInvalid, 0, 0},
        {"[2147483648, 4]", kInvalid, 0, 0},            // beyond int: never truncated
        {"[0, 4294967298]", kInvalid, 0, 0},
        {"[0, -2147483649]", kInvalid, 0, 0},
        {"[[1], 2]", kInvalid, 0, 0},
        {"5", kInvalid, 0, 0},
    };
    for (const Case& c : cases) {
        std::string body = std::string("{\"fragment\": ") + c.frag + "}";
        Parsed p(body);
        if (!c.err) {
            ASSERT_EQ(p.err, nullptr) << body;
            EXPECT_EQ(p.frag.id, c.id) << body;
            EXPECT_EQ(p.frag.nfrag, c.nfrag) << body;
        } else {
            EXPECT_STREQ(p.err, c.err) << body;
            EXPECT_EQ(p.frag.nfrag, 0) << body;
        }
    }
}

TEST(PostBody, LargeBodiesGrowTheTokenArray) {
    std::string body = "{\"column\": [";
    for (int i = 0; i < 3000; i++) body += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
    body += "], \"fragment\": [1, 2]}";
    Parsed p(body);
    ASSERT_EQ(p.err, nullptr);
    std::vector<std::string> cols = p.columns();
    ASSERT_EQ(cols.size(), 3000u);
    EXPECT_EQ(cols.front(), "c0");
    EXPECT_EQ(cols.back(), "c2999");
    EXPECT_EQ(p.frag.nfrag, 2);
}

// No request nests deeper than an "in" list inside a condition; deeper
// bodies are refused before the tokenizer sees them, and long lists are
// tokenized in one pass: neither costs time by its depth or length.
TEST(PostBody, NestingIsBoundedAndCheap) {
    EXPECT_EQ(Parsed("{\"condition\": [[\"a\", \"in\", [\"1\"]]], \"column\": [\"a\"]}").err, nullptr);
    const char* deep[] = {
        "{\"condition\": [[\"a\", \"in\", [[\"1\"]]]]}",
        "{\"column\": [[[[\"a\"]]]]}",
        "[[[[[]]]]]",
        "{\"fragment\": [[[[0]]], 1]}",
    };
    for (const char* body : deep) EXPECT_STREQ(Parsed(body).err, kInvalid) << body;

    std::string brackets = std::string(16000, '[') + std::string(16000, ']');
    std::string empties = "{\"condition\": [";
    while (empties.size() < 32700) empties += "[],";
    empties.back() = ']';
    empties += "}";
    // an ordinary request of the same size, as the measure
    std::string conds = "{\"column\": [\"a\"], \"condition\": [";
    while (conds.size() < 32700) conds += "[\"a\", \"isnull\"],";
    conds.back() = ']';
    conds += "}";
    auto seconds = [](const std::string& body, const char* want) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++) EXPECT_STREQ(Parsed(body).err, want) << body.substr(0, 40);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double ordinary = seconds(conds, nullptr);
    EXPECT_LT(seconds(brackets, kInvalid), 1.0 + 5 * ordinary);
    EXPECT_LT(seconds("{\"column\": " + brackets + "}", kInvalid), 1.0 + 5 * ordinary);
    EXPECT_LT(seconds(empties, kInvalid), 1.0 + 5 * ordinary);
}

// The body is one object: whatever follows it, a NUL byte included, would
// be a request that is never read.
TEST(PostBody, NothingButWhiteSpaceFollowsTheObject) {
    struct Case {
        std::string body;
        bool ok;
    } cases[] = {
        {"{} \t\r\n", true},
        {" \n{\"column\": [\"a\"]}\n", true},
        {"{}x", false},
        {"{}{}", false},
        {"{\"column\": [\"a\"]} {\"column\": [\"b\"]}", false},
        {"{}, 1", false},
        {"{}]", false},
        {std::string("{}\0garbage", 10), false},
        {std::string("{}\0", 3), false},
        {std::string("\0{}", 3), false},
    };
    for (const Case& c : cases) {
        Parsed p(c.body);
        if (c.ok)
            EXPECT_EQ(p.err, nullptr) << c.body;
        else
            EXPECT_STREQ(p.err, kInvalid) << c.body;
    }
}

}  // namespace
