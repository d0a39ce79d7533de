// The POST body parser: shapes it accepts, shapes it refuses, and what it
// builds from them.
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postbody.h"

namespace {

const std::string kInvalid = "400 Bad Request - invalid content: ";

std::string NotJson(int at) { return "not JSON at byte " + std::to_string(at); }
std::string SansText(int at) { return "NUL or lone surrogate at byte " + std::to_string(at); }
std::string TooDeep(int at) { return "nested more than 4 deep at byte " + std::to_string(at); }
const std::string kFragment = "\"fragment\" is not two 32-bit integers";

// A key or operator of 70 letters, and what a refusal shows of it.
#define KEY70 "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"
#define KEY64 "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"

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
    // What follows "invalid content: " in the refusal; the whole text when
    // it is another, "" when the body was taken.
    std::string why() const {
        if (!err) return "";
        std::string e = err;
        return e.compare(0, kInvalid.size(), kInvalid) == 0 ? e.substr(kInvalid.size()) : e;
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
    struct Case {
        const char* body;
        std::string why;  // after "invalid content: "
    } cases[] = {
        {"", NotJson(0)},
        {"   ", NotJson(3)},
        {"[]", "not a JSON object"},
        {"5", "not a JSON object"},
        {"{", NotJson(1)},
        {"{\"column\": [\"a\"]", NotJson(16)},
        {"\"column\"", "not a JSON object"},
        {"{\"Column\": [\"a\"]}", "unknown key \"Column\""},
        {"{\"column\": [\"a\"], \"extra\": 1}", "unknown key \"extra\""},
        {"{\"columns\": [\"a\"]}", "unknown key \"columns\""},
        {"{\"column\"}", NotJson(9)},
        {"{\"column\" [\"a\"]}", NotJson(10)},
        {"{5: [\"a\"]}", NotJson(1)},
        {"{\"column\": \"a\"}", "\"column\" is not a list of strings"},
        {"{\"column\": [\"a\", 1]}", "\"column\" is not a list of strings"},
        {"{\"column\": [\"a\", [\"b\"]]}", "\"column\" is not a list of strings"},
        {"{\"column\": [\"a\": \"b\"]}", NotJson(15)},
        {"{\"column\": {\"a\": 1}}", "\"column\" is not a list of strings"},
        {"{\"column\": [\"a\"], \"column\": [\"b\"]}", "key \"column\" given twice"},
        {"{\"condition\": [[\"a\", \"==\", \"1\"]], \"condition\": []}", "key \"condition\" given twice"},
        {"{\"command\": [\"meta\"], \"command\": [\"meta\"]}", "key \"command\" given twice"},
        {"{\"fragment\": [1, 2], \"fragment\": [0, 2]}", "key \"fragment\" given twice"},
        {"{\"condition\": 5}", "\"condition\" is not a list of conditions"},
        {"{\"condition\": [\"a\", \"isnull\"]}", "condition 1: not a list of 2 or 3 elements"},
        {"{\"column\": [\"a\"], \"command\": 5}", "\"command\" is not a list of 1 to 49 strings"},
        // a command without a name, alone or after a real one
        {"{\"command\": []}", "\"command\" is not a list of 1 to 49 strings"},
        {"{\"command\": [], \"command\": [\"meta\"]}", "\"command\" is not a list of 1 to 49 strings"},
        // a key the client wrote is shown escaped and cut like any name
        {"{\"co\\u0001l\\u00fc\": 1}", "unknown key \"co\\x01l\\xc3\\xbc\""},
        {"{\"" KEY70 "\": 1}", "unknown key \"" KEY64 "...\""},
        // separators missing, doubled or trailing, which the tokenizer
        // would mend by guesswork
        {"{\"column\": [\"id\" \"t\"]}", NotJson(17)},
        {"{\"column\": [\"id\",, \"t\"]}", NotJson(17)},
        {"{\"column\": [, \"id\"]}", NotJson(12)},
        {"{\"column\": [\"id\",]}", NotJson(17)},
        {"{\"column\": [\"id\"],}", NotJson(18)},
        {"{, \"column\": [\"id\"]}", NotJson(1)},
        {"{\"column\": [\"id\"] \"fragment\": [0, 2]}", NotJson(18)},
        {"{\"column\" : : [\"id\"]}", NotJson(12)},
        {"{\"column\", [\"id\"]}", NotJson(9)},
        {"{\"fragment\": [0 2]}", NotJson(16)},
        {"{\"fragment\": [0, 2 3]}", NotJson(19)},
        {"{\"condition\": [[\"a\" \"isnull\"]]}", NotJson(20)},
        {"{\"condition\": [[\"a\", \"in\", [\"1\" \"2\"]]]}", NotJson(32)},
        {"{\"column\": [\"id\"]]}", NotJson(17)},
        {"{\"column\": [\"id\"}", NotJson(16)},
        {"{\"column\": [\"i\nd\"]}", NotJson(14)},
        {"{\"column\": [\"id\"]} {}", NotJson(19)},
        // a body that is not JSON is that, wherever the fault lies and
        // whatever the keys before it would be refused for: the words and
        // numbers JSON has, and its escapes, are checked before any key
        // is given meaning
        {"{\"fragment\": [2, 2], \"column\": [tru]}", NotJson(32)},
        {"{\"column\": [tru], \"fragment\": [2, 2]}", NotJson(12)},
        {"{\"fragment\": [2, 2], \"column\": [\"a\\x\"]}", NotJson(34)},
        {"{\"column\": [\"a\\x\"], \"fragment\": [2, 2]}", NotJson(14)},
        {"{\"Column\": 1, \"column\": [\"\\u00g1\"]}", NotJson(26)},
        {"{\"command\": [\"x\"], \"column\": [\"a\"], \"condition\": [[\"a\", \">\", 5]], "
         "\"fragment\": [01, 2]}",
         NotJson(79)},
        {"{\"fragment\": [2, 2], \"column\": [\"\\u0000\"]}", SansText(33)},
        {"{\"column\": [\"\\ud800\"], \"fragment\": [2, 2]}", SansText(13)},
    };
    for (const Case& c : cases) {
        Parsed p(c.body);
        EXPECT_EQ(p.why(), c.why) << c.body;
        EXPECT_EQ(p.col, nullptr) << c.body;
        EXPECT_EQ(p.cond, nullptr) << c.body;
        EXPECT_EQ(p.cmd.argc, 0) << c.body;
    }
}

// Every primitive is a word JSON has or a number in JSON's grammar, in
// any place: one that is not refuses the body at the byte it begins.
TEST(PostBody, PrimitivesFollowJsonGrammar) {
    const char* bad[] = {"tru", "True", "nul", "falsey", "NaN", "Infinity", "-", "--1", "+1", "01",
                         "-01", "00", "1.", ".5", "1.e3", "1e", "1e+", "1E-", "0x1", "1x", "1_000",
                         "1.5.2", "1e2e3", "\xc3\xbc"};
    for (const char* w : bad) {
        std::string body = std::string("{\"column\": [\"a\", ") + w + "]}";
        EXPECT_EQ(Parsed(body).why(), NotJson(17)) << body;
    }
    // JSON's own words and numbers reach the walk, which refuses them
    // here for their place: a column is a string
    const char* good[] = {"true", "false", "null", "0", "-0", "7", "-12", "0.5", "-0.0e0", "1E+2",
                          "1e-300", "123456789012345678901234567890"};
    for (const char* w : good) {
        std::string body = std::string("{\"column\": [\"a\", ") + w + "]}";
        EXPECT_EQ(Parsed(body).why(), "\"column\" is not a list of strings") << body;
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
    // A string refused is refused at its first fault, counted from the
    // start of the body: the text's first byte plus at.
    enum Fault { OK, NOT_JSON, NO_TEXT };
    struct Case {
        const char* text;   // between the quotes, as sent
        std::string want;   // when taken
        Fault fault;
        int at;             // where the fault begins in text
    } cases[] = {
        {"plain", "plain", OK, 0},
        {"size\\\"in", "size\"in", OK, 0},
        {"a\\\\b", "a\\b", OK, 0},
        {"a\\/b", "a/b", OK, 0},
        {"\\b\\f\\n\\r\\t", "\b\f\n\r\t", OK, 0},
        {"Z\\u00fcrich", "Z\xc3\xbcrich", OK, 0},
        {"Z\\u00FCrich", "Z\xc3\xbcrich", OK, 0},
        {"\xc3\xbc raw", "\xc3\xbc raw", OK, 0},
        {"\\u0041\\u07ff\\u0800\\uffff", "A\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", OK, 0},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80", OK, 0},
        {"\\udbff\\udfff", "\xf4\x8f\xbf\xbf", OK, 0},
        {"\\u007f", "\x7f", OK, 0},
        {"\\ud83d", "", NO_TEXT, 0},          // high surrogate alone
        {"\\ud83dx", "", NO_TEXT, 0},
        {"x\\ud83d\\u0041", "", NO_TEXT, 1},  // not followed by a low one
        {"\\ude00", "", NO_TEXT, 0},          // low surrogate alone
        {"ab\\u0000", "", NO_TEXT, 2},        // would cut the C string short
        {"a\\x41", "", NOT_JSON, 1},
        {"a\\'", "", NOT_JSON, 1},
        {"\\u00g1", "", NOT_JSON, 0},
        {"\\u00f", "", NOT_JSON, 0},
        {"a\tb", "", NOT_JSON, 1},             // raw control bytes
        {"a\nb", "", NOT_JSON, 1},
        {"a\x01", "", NOT_JSON, 1},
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
            if (c.fault != OK) {
                int at = (int)body.find("\"" + t + "\"") + 1 + c.at;
                EXPECT_EQ(p.why(), c.fault == NOT_JSON ? NotJson(at) : SansText(at)) << body;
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
    EXPECT_EQ(Parsed("{\"column\\x\": [\"a\"]}").why(), NotJson(8));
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
        std::vector<std::string> want;  // when taken
        std::string why;                // when refused: after "invalid content: "
    } cases[] = {
        {"[[\"a\", \"isnull\"]]", {"a isnull 0 -"}, ""},
        {"[[\"a\", \"isnull\"], [\"a\", \"isnotnull\"]]", {"a isnull 0 -", "a isnotnull 0 -"}, ""},
        {"[[\"a\", \">\", \"5\"]]", {"a > 1 5"}, ""},
        {"[[\"a\", \"in\", [\"1\", \"2\", \"3\"]]]", {"a in 3 1 2 3"}, ""},
        {"[[\"a\", \"in\", []], [\"b\", \"==\", \"x\"]]", {"a in 0", "b == 1 x"}, ""},
        {"[[\"a\", \">\", 5]]", {}, "condition 1: the literal of > is not a string"},
        {"[[\"a\", \"isnull\"], [\"b\", \"<\", 5]]", {}, "condition 2: the literal of < is not a string"},
        {"[[\"a\"]]", {}, "condition 1: not a list of 2 or 3 elements"},
        {"[[]]", {}, "condition 1: not a list of 2 or 3 elements"},
        {"[[\"a\", \"==\", \"1\", \"2\"]]", {}, "condition 1: not a list of 2 or 3 elements"},
        {"[[\"a\", \"in\", [\"1\", 2]]]", {}, "condition 1: the literal of in is not a list of strings"},
        {"[[\"a\", \"in\", [[\"1\"]]]]", {}, TooDeep(45)},
        {"[[1, \"==\", \"1\"]]", {}, "condition 1: the column is not a string"},
        {"[[\"a\", null]]", {}, "condition 1: the operator is not a string"},
        {"[\"a\"]", {}, "condition 1: not a list of 2 or 3 elements"},
        {"[[\"a\", \"==\", \"1\"], 7]", {}, "condition 2: not a list of 2 or 3 elements"},
        {"[[\"a\", \"==\", {\"x\": \"1\"}]]", {}, "condition 1: the literal of == is not a string"},
        // each operator in its own shape: a comparison takes one string,
        // in a list (none is the empty list), isnull and isnotnull no
        // literal (none, or the empty list); the words in any case
        {"[[\"a\", \">\", [\"0\"]]]", {}, "condition 1: the literal of > is not a string"},
        {"[[\"a\", \"==\", [\"1\", \"2\"]]]", {}, "condition 1: the literal of == is not a string"},
        {"[[\"a\", \"<=\", []]]", {}, "condition 1: the literal of <= is not a string"},
        {"[[\"a\", \"!=\"]]", {}, "condition 1: != needs a literal"},
        {"[[\"a\", \"in\", \"5\"]]", {}, "condition 1: the literal of in is not a list of strings"},
        {"[[\"a\", \"In\", \"5\"]]", {}, "condition 1: the literal of In is not a list of strings"},
        {"[[\"a\", \"in\", true]]", {}, "condition 1: the literal of in is not a list of strings"},
        {"[[\"a\", \"in\"]]", {"a in 0 -"}, ""},
        {"[[\"a\", \"IN\", [\"5\"]]]", {"a IN 1 5"}, ""},
        {"[[\"a\", \"isnull\", \"5\"]]", {}, "condition 1: isnull takes no literal"},
        {"[[\"a\", \"isnotnull\", \"\"]]", {}, "condition 1: isnotnull takes no literal"},
        {"[[\"a\", \"isnull\", [\"5\"]]]", {}, "condition 1: isnull takes no literal"},
        {"[[\"a\", \"IsNotNull\", [\"5\"]]]", {}, "condition 1: IsNotNull takes no literal"},
        {"[[\"a\", \"isnull\", 0]]", {}, "condition 1: isnull takes no literal"},
        {"[[\"a\", \"isnull\", []]]", {"a isnull 0"}, ""},
        {"[[\"a\", \"ISNOTNULL\"]]", {"a ISNOTNULL 0 -"}, ""},
        // a word that is no operator is the scan's to refuse, whatever follows
        {"[[\"a\", \"=\", [\"0\"]]]", {"a = 1 0"}, ""},
        {"[[\"a\", \"=\"]]", {"a = 0 -"}, ""},
        {"[[\"a\", \"=\", 5]]", {}, "condition 1: the literal of = is not a string"},
        {"[[\"a\", \"=\", [\"0\", null]]]", {}, "condition 1: the literal of = is not a list of strings"},
        // the operator as the client wrote it, escaped and cut
        {"[[\"a\", \"\\u0001" KEY70 "\", 5]]", {},
         "condition 1: the literal of \\x01" + std::string(63, 'k') + "... is not a string"},
    };
    for (const Case& c : cases) {
        std::string body = std::string("{\"column\": [\"a\"], \"condition\": ") + c.cond + "}";
        Parsed p(body);
        if (!c.why.empty()) {
            EXPECT_EQ(p.why(), c.why) << body;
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

    const std::string shape = "\"command\" is not a list of 1 to 49 strings";
    EXPECT_EQ(Parsed("{\"command\": [\"sample\", 100]}").why(), shape);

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
            EXPECT_EQ(p.why(), shape);
            EXPECT_EQ(p.cmd.argc, 0);
        }
    }
}

TEST(PostBody, FragmentNumbers) {
    // A fragment is two JSON integers with 0 <= id < count, or [0, 0] for
    // none.  A number JSON does not have is not JSON; any other value that
    // is no integer in int is no fragment; integers that name no fragment
    // are a bad request.
    struct Case {
        const char* frag;
        std::string err;  // empty: taken
        int id, nfrag;
    } cases[] = {
        {"[1, 4]", "", 1, 4},
        {"[123456, 123457]", "", 123456, 123457},
        {"[2147483646, 2147483647]", "", 2147483646, 2147483647},
        {"[0, 0]", "", 0, 0},
        {"[-0, 1]", "", 0, 1},
        {"[1, 0]", "400 Bad Request - invalid fragment [1, 0]", 0, 0},         // a count of 0 means none, with id 0 only
        {"[1, 1]", "400 Bad Request - invalid fragment [1, 1]", 0, 0},
        {"[-1, 2]", "400 Bad Request - invalid fragment [-1, 2]", 0, 0},
        {"[0, -1]", "400 Bad Request - invalid fragment [0, -1]", 0, 0},
        {"[2147483647, -2147483648]", "400 Bad Request - invalid fragment [2147483647, -2147483648]", 0, 0},
        // numbers as JSON writes them (no leading zero or plus), and
        // integers (no fraction or exponent)
        {"[01, 2]", kInvalid + NotJson(14), 0, 0},
        {"[0, 001]", kInvalid + NotJson(17), 0, 0},
        {"[01, 010]", kInvalid + NotJson(14), 0, 0},
        {"[00, 2]", kInvalid + NotJson(14), 0, 0},
        {"[-01, 2]", kInvalid + NotJson(14), 0, 0},
        {"[-00, 2]", kInvalid + NotJson(14), 0, 0},
        {"[-, 2]", kInvalid + NotJson(14), 0, 0},
        {"[1.0, 2]", kInvalid + kFragment, 0, 0},
        {"[1e0, 2]", kInvalid + kFragment, 0, 0},
        {"[0, 1E1]", kInvalid + kFragment, 0, 0},
        {"[0.5, 2]", kInvalid + kFragment, 0, 0},
        {"[1e300, 2]", kInvalid + kFragment, 0, 0},
        {"[1, 2e0]", kInvalid + kFragment, 0, 0},
        {"[true, false]", kInvalid + kFragment, 0, 0},
        {"[true, 3]", kInvalid + kFragment, 0, 0},
        {"[null, 2]", kInvalid + kFragment, 0, 0},
        {"[0x1, 4]", kInvalid + NotJson(14), 0, 0},
        {"[+1, 4]", kInvalid + NotJson(14), 0, 0},
        {"[1x, 4]", kInvalid + NotJson(14), 0, 0},
        {"[\"1\", \"4\"]", kInvalid + kFragment, 0, 0},
        {"[1]", kInvalid + kFragment, 0, 0},
        {"[1, 2, 3]", kInvalid + kFragment, 0, 0},
        {"[1, 00000000000000000002]", kInvalid + NotJson(17), 0, 0},  // 20 characters
        {"[1, 9999999999999999999]", kInvalid + kFragment, 0, 0},
        {"[2147483648, 4]", kInvalid + kFragment, 0, 0},            // beyond int: never truncated
        {"[0, 4294967298]", kInvalid + kFragment, 0, 0},
        {"[0, -2147483649]", kInvalid + kFragment, 0, 0},
        {"[[1], 2]", kInvalid + kFragment, 0, 0},
        {"5", kInvalid + kFragment, 0, 0},
    };
    for (const Case& c : cases) {
        std::string body = std::string("{\"fragment\": ") + c.frag + "}";
        Parsed p(body);
        if (c.err.empty()) {
            ASSERT_EQ(p.err, nullptr) << body;
            EXPECT_EQ(p.frag.id, c.id) << body;
            EXPECT_EQ(p.frag.nfrag, c.nfrag) << body;
        } else {
            EXPECT_STREQ(p.err, c.err.c_str()) << body;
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
    const struct {
        const char* body;
        int at;  // the bracket that opens the fifth level
    } deep[] = {
        {"{\"condition\": [[\"a\", \"in\", [[\"1\"]]]]}", 28},
        {"{\"column\": [[[[\"a\"]]]]}", 14},
        {"[[[[[]]]]]", 4},
        {"{\"fragment\": [[[[0]]], 1]}", 16},
    };
    for (const auto& d : deep) EXPECT_EQ(Parsed(d.body).why(), TooDeep(d.at)) << d.body;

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
    auto seconds = [](const std::string& body, const std::string& why) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++) EXPECT_EQ(Parsed(body).why(), why) << body.substr(0, 40);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double ordinary = seconds(conds, "");
    EXPECT_LT(seconds(brackets, TooDeep(4)), 1.0 + 5 * ordinary);
    EXPECT_LT(seconds("{\"column\": " + brackets + "}", TooDeep(14)), 1.0 + 5 * ordinary);
    EXPECT_LT(seconds(empties, "condition 1: not a list of 2 or 3 elements"), 1.0 + 5 * ordinary);
}

// The body is one object: whatever follows it, a NUL byte included, would
// be a request that is never read.
TEST(PostBody, NothingButWhiteSpaceFollowsTheObject) {
    struct Case {
        std::string body;
        int at;  // where it stops being JSON; -1: taken
    } cases[] = {
        {"{} \t\r\n", -1},
        {" \n{\"column\": [\"a\"]}\n", -1},
        {"{}x", 2},
        {"{}{}", 2},
        {"{\"column\": [\"a\"]} {\"column\": [\"b\"]}", 18},
        {"{}, 1", 2},
        {"{}]", 2},
        {std::string("{}\0garbage", 10), 2},
        {std::string("{}\0", 3), 2},
        {std::string("\0{}", 3), 0},
    };
    for (const Case& c : cases) {
        Parsed p(c.body);
        EXPECT_EQ(p.why(), c.at < 0 ? "" : NotJson(c.at)) << c.body;
    }
}

}  // namespace
