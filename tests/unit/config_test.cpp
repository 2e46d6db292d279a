/*
 * Checks the credential code in config. parse_token reads the one-line token typed at login,
 * parse_creds reads the two-line stored file, and serialize writes the file that parse_creds
 * reads. Both parsers apply one rule for usable usernames, and a round trip ties writing and
 * reading together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.hpp"

namespace {

using config::credentials;

// Asserts first, so a missing result returns from this helper before any dereference; the label
// names the input that failed.
void expect_creds(const std::optional<credentials>& got, const char* user, const char* pass,
                  const std::string& label) {
    ASSERT_TRUE(got.has_value()) << label;
    EXPECT_EQ(got->username, user) << label;
    EXPECT_EQ(got->password, pass) << label;
}

// Outer white space and one leading byte-order mark are trimmed from the whole line, then the text
// is split at the single colon, and each side is kept as it is.
TEST(ParseToken, SplitsAtTheOneColonAfterTrimming) {
    const struct {
        std::string line;
        const char* user;
        const char* pass;
    } cases[] = {
        {"Bob:\n", "Bob", ""},
        {"Bob:secret\n", "Bob", "secret"},
        {"  Bob:secret  \r\n", "Bob", "secret"},
        {"\xc2\xa0"
         "Bob:pw"
         "\xc2\xa0",
         "Bob", "pw"},
        {"Bob :pw\n", "Bob ", "pw"},  // pieces are not trimmed
        {"Bob: pw", "Bob", " pw"},
        {"B-ob:x", "B-ob", "x"},
        {"a.b_c@d J\xc3\xb6rg:x", "a.b_c@d J\xc3\xb6rg", "x"},
        // The password keeps every character.
        {"Bob:-[x]/\t\x7f", "Bob", "-[x]/\t\x7f"},
        // One byte-order mark at the very start goes; anywhere else it stays.
        {"\xef\xbb\xbf"
         "Bob:pw\n",
         "Bob", "pw"},
        {"\xef\xbb\xbf"
         " Bob:pw\n",
         "Bob", "pw"},
        {"\xef\xbb\xbf\xef\xbb\xbf"
         "Bob:pw",
         "\xef\xbb\xbf"
         "Bob",
         "pw"},
        {" \xef\xbb\xbf"
         "Bob:pw",
         "\xef\xbb\xbf"
         "Bob",
         "pw"},
        {"Bob:\xef\xbb\xbf", "Bob", "\xef\xbb\xbf"},
    };
    for (const auto& c : cases) expect_creds(config::parse_token(c.line), c.user, c.pass, c.line);
}

// A token is refused if it has no colon or more than one. It is also refused if its username could
// be read as an option (a leading "-"), a path (a slash) or a host part, is empty after trimming,
// or holds a control character.
TEST(ParseToken, RejectsWrongShapesAndUnusableUsernames) {
    for (const std::string line :
         {"", "\n", "   \n", "Bob", "Bob\n", "a:b:c", "::", "-oProxyCommand=x:pw", " -v:pw",
          "a/b:pw", "/:pw", "../x:pw", "\xef\xbb\xbf-v:pw",
          // Empty, as it will be read back.
          ":pw", ":", " :pw", "\xef\xbb\xbf:pw",
          // scp would read a bracketed address.
          "[bob:pw", "bob@[x:pw", "a]b:pw",
          // Control characters, DEL among them.
          "Bo\x01b:pw", "Bo\tb:pw", "Bob\x7f:pw", "\x1f:pw",
          // Stored, the mark would start the file and go, leaving "-v".
          " \xef\xbb\xbf-v:pw", " \xef\xbb\xbf -v:pw"}) {
        EXPECT_FALSE(config::parse_token(line).has_value()) << line;
    }
}

// Only the first two lines count. Each is trimmed, and anything after them is ignored.
TEST(ParseCreds, ReadsTheFirstTwoGoodLinesTrimmed) {
    const struct {
        std::string bytes;
        std::string user;
        std::string pass;
    } cases[] = {
        {"Bob\n\n", "Bob", ""},
        {"Bob\nsecret\n", "Bob", "secret"},
        {"Bob\nsecret", "Bob", "secret"},  // last line without a line feed
        {"Bob\r\nsecret\r\n", "Bob", "secret"},
        {" Bob \n pw \nthird line\n", "Bob", "pw"},
        {"Bob\n-[x]:/\x01\n", "Bob", "-[x]:/\x01"},  // the password keeps every character
        {"\xef\xbb\xbf"
         "Bob\npw\n",
         "Bob", "pw"},
        {"\xef\xbb\xbf\xef\xbb\xbf"
         "Bob\npw\n",
         "\xef\xbb\xbf"
         "Bob",
         "pw"},
        {"Bob\n\xef\xbb\xbfpw\n", "Bob", "\xef\xbb\xbfpw"},
    };
    for (const auto& c : cases) {
        const auto got = config::parse_creds(c.bytes);
        ASSERT_TRUE(got.has_value()) << c.bytes;
        EXPECT_EQ(got->username, c.user);
        EXPECT_EQ(got->password, c.pass);
    }
}

// The whole file is refused when either line is not valid UTF-8, when there is no second line, or
// when the username breaks the token rule.
TEST(ParseCreds, RejectsFilesWithoutTwoGoodLines) {
    for (const std::string& bytes : std::vector<std::string>{
             "", "Bob", "Bob\n", "\xff\nBob\npw\n", "Bob\n\xff\npw\n", "-v\npw\n", "a/b\npw\n",
             "\xef\xbb\xbf-v\npw\n",
             // The token parser's rule for the username holds for the file too.
             "\npw\n", "   \npw\n", "evil.example:x\npw\n", "[bob\n\n", "bob@[x\n\n", "a]b\n\n",
             std::string("B\0b\npw\n", 7), "Bo\tb\n\n", "Bob\x7f\n\n"}) {
        EXPECT_FALSE(config::parse_creds(bytes).has_value()) << bytes;
    }
}

// The second argument marks a read stopped by a size limit. The bytes after the last line feed are
// then an unfinished line and are dropped, so "Bob\npw" loses its password line and fails.
TEST(ParseCreds, ReadingCutShortDropsTheUnfinishedLine) {
    EXPECT_TRUE(config::parse_creds("Bob\npw\n", true).has_value());
    EXPECT_FALSE(config::parse_creds("Bob\npw", true).has_value());
    EXPECT_FALSE(config::parse_creds("", true).has_value());
}

TEST(Serialize, WritesTwoLinesEachEndingInALineFeed) {
    EXPECT_EQ(config::serialize({"Bob", ""}), "Bob\n\n");
    EXPECT_EQ(config::serialize({"Bob", "pw"}), "Bob\npw\n");
    // The round trip shows that spaces inside either value survive writing and reading back.
    const auto round_trip = config::parse_creds(config::serialize({"a b", "c d"}));
    ASSERT_TRUE(round_trip.has_value());
    EXPECT_EQ(round_trip->username, "a b");
    EXPECT_EQ(round_trip->password, "c d");
}

}  // namespace
