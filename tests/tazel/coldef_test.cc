// Column-definition strings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "tzl.h"

namespace {

// Expected result for one column: its name, type code, and the -z and -n flags.
struct Col {
    std::string name;
    uint32_t typ;
    bool z, n;
};

struct ParseCase {
    const char* what;
    std::string text;
    int rc;
    std::vector<Col> cols;
};

TEST(ColdefParse, Strings) {
    const std::string name127(127, 'q'), name128(128, 'q');
    // The first word of a column is always its name, so type and flag words are allowed as names.
    // Empty quotes are skipped, and a quote inside a plain word is taken literally. Only lowercase
    // type words are recognised. Input made only of white space parses to zero columns.
    const ParseCase cases[] = {
        {"empty", "", TZL_OK, {}},
        {"white space only", " \t\r\n\v\f ", TZL_OK, {}},
        {"one column", "a int32", TZL_OK, {{"a", TZL_TYP_INT32, false, false}}},
        {"flags and a quoted name",
         "a int32 -z -n, \"b c\" cstr",
         TZL_OK,
         {{"a", TZL_TYP_INT32, true, true}, {"b c", TZL_TYP_CSTR, false, false}}},
        {"comma without spaces",
         "a int16,b int64",
         TZL_OK,
         {{"a", TZL_TYP_INT16, false, false}, {"b", TZL_TYP_INT64, false, false}}},
        {"flags repeat in any order",
         "x dec64 -n -z -n",
         TZL_OK,
         {{"x", TZL_TYP_DEC64, true, true}}},
        {"every type",
         "a bool, b int16, c int32, d int64, e int128, f float, g double, h bytea, i cstr,"
         " j timestamp_millis, k date, l time_millis, m dec64, n dec128",
         TZL_OK,
         {{"a", TZL_TYP_BOOL, false, false},
          {"b", TZL_TYP_INT16, false, false},
          {"c", TZL_TYP_INT32, false, false},
          {"d", TZL_TYP_INT64, false, false},
          {"e", TZL_TYP_INT128, false, false},
          {"f", TZL_TYP_FLOAT, false, false},
          {"g", TZL_TYP_DOUBLE, false, false},
          {"h", TZL_TYP_BYTEA, false, false},
          {"i", TZL_TYP_CSTR, false, false},
          {"j", TZL_TYP_TIMESTAMP_MILLIS, false, false},
          {"k", TZL_TYP_DATE, false, false},
          {"l", TZL_TYP_TIME_MILLIS, false, false},
          {"m", TZL_TYP_DEC64, false, false},
          {"n", TZL_TYP_DEC128, false, false}}},
        {"type and flag words as names",
         "int32 int32, -z cstr -z",
         TZL_OK,
         {{"int32", TZL_TYP_INT32, false, false}, {"-z", TZL_TYP_CSTR, true, false}}},
        {"quoted comma inside a name", "\"a,b\" int32", TZL_OK, {{"a,b", TZL_TYP_INT32, false, false}}},
        {"quote inside a plain word", "a\"b int32", TZL_OK, {{"a\"b", TZL_TYP_INT32, false, false}}},
        {"empty quotes before the name", "\"\" a int32", TZL_OK, {{"a", TZL_TYP_INT32, false, false}}},
        {"quoted word ends where the quote does", "\"a\"int32", TZL_OK, {{"a", TZL_TYP_INT32, false, false}}},
        {"name of 127 characters", name127 + " bool", TZL_OK, {{name127, TZL_TYP_BOOL, false, false}}},
        {"name of 128 characters", name128 + " bool", TZL_ERR_INVAL, {}},
        {"trailing comma", "a int32,", TZL_ERR_INVAL, {}},
        {"name without type", "a int32, b", TZL_ERR_INVAL, {}},
        {"lone name", "a", TZL_ERR_INVAL, {}},
        {"two commas", "a int32,, b int32", TZL_ERR_INVAL, {}},
        {"leading comma", ", a int32", TZL_ERR_INVAL, {}},
        {"capital type", "a INT32", TZL_ERR_INVAL, {}},
        {"unknown flag", "a int32 -x", TZL_ERR_INVAL, {}},
        {"flag glued to type", "a int32-z", TZL_ERR_INVAL, {}},
        {"quoted comma first", "\",\" a int32", TZL_ERR_INVAL, {}},
        {"unterminated quote", "\"a int32", TZL_ERR_INVAL, {}},
        {"unterminated quote at the end", "a int32, \"b", TZL_ERR_INVAL, {}},
        {"only empty quotes", "\"\"", TZL_ERR_INVAL, {}},
        {"only a comma", ",", TZL_ERR_INVAL, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // cd is seeded with its own address and n with -1, so that the checks below prove both are
        // overwritten on every path.
        tzl_coldef_t* cd = (tzl_coldef_t*)&cd;  // must be cleared
        int n = -1;
        ASSERT_EQ(tzl_coldef_parse(&cd, &n, c.text.c_str()), c.rc);
        // A failed parse and an empty definition both leave cd null and n zero, so nothing is
        // allocated when there are no columns.
        if (c.rc != TZL_OK || c.cols.empty()) {
            EXPECT_EQ(cd, nullptr);
            EXPECT_EQ(n, 0);
            continue;
        }
        ASSERT_NE(cd, nullptr);
        ASSERT_EQ(n, (int)c.cols.size());
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(std::string(cd[k].name), c.cols[k].name) << k;
            EXPECT_EQ((uint32_t)cd[k].typ, c.cols[k].typ) << k;
            EXPECT_EQ(cd[k].zflag, c.cols[k].z) << k;
            EXPECT_EQ(cd[k].nflag, c.cols[k].n) << k;
            // The padding bytes must be zero as well, just like the tail of the name field.
            EXPECT_EQ(cd[k].pad[0] | cd[k].pad[1], 0);
            // The rest of the name field is zero, as the footer stores it.
            for (size_t j = strlen(cd[k].name); j < sizeof cd[k].name; j++)
                ASSERT_EQ(cd[k].name[j], 0);
        }
        // The column array comes back as one block that the caller releases with free().
        free(cd);
    }
}

// The fault report names the word at fault by its place in the string,
// the column it belongs to and why.
TEST(ColdefParse, FaultNamesTheWordAndWhy) {
    const std::string name128(128, 'q');
    const struct {
        const char* what;
        std::string text;
        tzl_coldef_fault_kind_t kind;
        int column;
        const char* name;
        std::string word;  // the text at off, len bytes
    } cases[] = {
        {"unknown type", "a cstring", TZL_COLDEF_FAULT_TYPE, 1, "a", "cstring"},
        {"capital type in column 2", "a int32, b INT32", TZL_COLDEF_FAULT_TYPE, 2, "b", "INT32"},
        {"unknown flag", "a int32 -z -x", TZL_COLDEF_FAULT_FLAG, 1, "a", "-x"},
        {"flag glued to the type", "a int32-z", TZL_COLDEF_FAULT_TYPE, 1, "a", "int32-z"},
        {"missing comma", "a int32 b cstr", TZL_COLDEF_FAULT_COMMA, 1, "a", "b"},
        {"quoted word after the type", "a int32 \"b c\" cstr", TZL_COLDEF_FAULT_COMMA, 1, "a", "b c"},
        {"leading comma", ", a int32", TZL_COLDEF_FAULT_NO_NAME, 1, "", ","},
        {"two commas", "a int32,, b int32", TZL_COLDEF_FAULT_NO_NAME, 2, "", ","},
        {"only empty quotes", "\"\"", TZL_COLDEF_FAULT_NO_NAME, 1, "", ""},
        {"trailing comma", "a int32,", TZL_COLDEF_FAULT_NO_COLUMN, 2, "", ""},
        {"name without type at a comma", "a, b int32", TZL_COLDEF_FAULT_NO_TYPE, 1, "a", ","},
        {"name without type at the end", "a int32, b", TZL_COLDEF_FAULT_NO_TYPE, 2, "b", ""},
        {"name too long", "a int32, " + name128 + " bool", TZL_COLDEF_FAULT_LONG_NAME, 2, "", name128},
        {"unclosed quote", "\"a,b\" int32, \"c d int32", TZL_COLDEF_FAULT_QUOTE, 2, "", "c d int32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tzl_coldef_t* cd = nullptr;
        int n = -1;
        tzl_coldef_fault_t f;
        // Filling the record with 0x5a makes any field the parser fails to set show up as a
        // mismatch, instead of passing by chance as zero.
        memset(&f, 0x5a, sizeof f);
        ASSERT_EQ(tzl_coldef_parse_ex(&cd, &n, c.text.c_str(), &f), TZL_ERR_INVAL);
        EXPECT_EQ(cd, nullptr);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.column, c.column);
        EXPECT_STREQ(f.name, c.name);
        // off and len locate the word at fault inside the input. For example, "a int32," has a
        // trailing comma, so the fault lies at off 8, len 0, column 2.
        ASSERT_LE(f.off + f.len, c.text.size());
        EXPECT_EQ(c.text.substr(f.off, f.len), c.word);
        // An empty word means the fault lies at the end of the text, so off must equal its length.
        if (c.word.empty()) {
            EXPECT_EQ(f.off, c.text.size());
        }
    }
    // No fault on success, and none for a null string.
    tzl_coldef_t* cd = nullptr;
    int n = 0;
    tzl_coldef_fault_t f;
    memset(&f, 0x5a, sizeof f);
    ASSERT_EQ(tzl_coldef_parse_ex(&cd, &n, "a int32", &f), TZL_OK);
    EXPECT_EQ(f.kind, TZL_COLDEF_FAULT_NONE);
    free(cd);
    memset(&f, 0x5a, sizeof f);
    // A null string is rejected, but no word can be blamed, so the fault kind stays NONE.
    EXPECT_EQ(tzl_coldef_parse_ex(&cd, &n, nullptr, &f), TZL_ERR_INVAL);
    EXPECT_EQ(f.kind, TZL_COLDEF_FAULT_NONE);
}

// Control bytes become escapes, so a message that shows text stays one line.
TEST(EscapeControls, EscapesControlBytesOnly) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text, \"quoted\" \\ and caf\xc3\xa9", "plain text, \"quoted\" \\ and caf\xc3\xa9"},
        {"2\n3", "2\\n3"},
        {"a\r\n\tb", "a\\r\\n\\tb"},
        {std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        // The return value is the length of the escaped text without the terminator, and the
        // buffer is always NUL-terminated.
        EXPECT_EQ(tzl_escape_controls(buf, sizeof buf, c.in.data(), c.in.size()), c.out.size());
        EXPECT_EQ(std::string(buf), c.out);
    }
    // A short buffer holds the start of the text; the result tells the size needed.
    char small[4] = {'x', 'x', 'x', 'x'};
    // "a\nb" escapes to the 4 characters a, backslash, n, b. The 4-byte buffer keeps 3 of them and
    // the terminator, so a buffer of the returned size plus one is needed.
    EXPECT_EQ(tzl_escape_controls(small, sizeof small, "a\nb", 3), 4u);
    EXPECT_STREQ(small, "a\\n");
    // A null buffer of size 0 only measures the escaped length: "\x01" becomes the 4 characters
    // "\x01".
    EXPECT_EQ(tzl_escape_controls(nullptr, 0, "\x01", 1), 4u);
}

}  // namespace
