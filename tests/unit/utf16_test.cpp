/*
 * Unit tests for conversion between UTF-16 and UTF-8, built from table rows. Each row converts
 * UTF-16 to UTF-8 and compares the bytes. It then checks whether the validator accepts them, and
 * converts back. An unpaired surrogate is carried through as its three-byte form, which the
 * validator refuses but from_utf8 restores. Malformed UTF-8 becomes replacement characters, one
 * for each offending byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "text.hpp"
#include "utf16.hpp"

namespace {

// A row for both conversion tests. valid_utf8 is the validator's expected verdict on narrow, which
// is false wherever wide holds an unpaired surrogate.
struct conversion_case {
    const char* name;
    std::u16string wide;
    std::string narrow;
    bool valid_utf8;
};

TEST(Utf16, ConvertsBothWaysAndMarksUnpairedSurrogatesAsInvalid) {
    const conversion_case cases[] = {
        {"empty", u"", "", true},
        {"ascii", u"plink -l Bob", "plink -l Bob", true},
        {"two-byte", u"\u00fc", "\xc3\xbc", true},
        {"three-byte", u"\u20ac", "\xe2\x82\xac", true},
        {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80", true},
        {"lone high surrogate", std::u16string{u'a', char16_t(0xD83D), u'b'},
         "a\xed\xa0\xbd"
         "b",
         false},
        {"lone low surrogate", std::u16string{char16_t(0xDE00)}, "\xed\xb8\x80", false},
        {"high surrogate at the end", std::u16string{u'x', char16_t(0xD800)}, "x\xed\xa0\x80",
         false},
        {"pair in the wrong order", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xed\xb8\x80\xed\xa0\xbd", false},
    };
    for (const auto& c : cases) {
        // to_utf8 encodes an unpaired surrogate as its own three-byte form instead of failing.
        // That is why narrow is compared exactly and then checked as invalid.
        const std::string narrow = utf16::to_utf8(c.wide);
        EXPECT_EQ(narrow, c.narrow) << c.name;
        EXPECT_EQ(text::is_valid_utf8(narrow), c.valid_utf8) << c.name;
        // Every row, the invalid ones included, must come back unchanged. So from_utf8 must turn
        // the three-byte surrogate form back into the lone surrogate rather than into replacement
        // characters.
        EXPECT_EQ(utf16::from_utf8(narrow), c.wide) << c.name;
    }
}

// Each edge of each range, both ways: the last of one length and the first
// of the next, and the ends of the high and the low surrogates.
TEST(Utf16, EveryRangeEdgeConvertsBothWays) {
    // The rows sit where the UTF-8 length changes, where the surrogate block starts and ends, and
    // at the highest code point. There are also pairs built from the ends of the high and low
    // ranges, and a high surrogate followed by something that is not a low one.
    const conversion_case cases[] = {
        {"U+007F", u"\u007f", "\x7f", true},
        {"U+0080", u"\u0080", "\xc2\x80", true},
        {"U+07FF", u"\u07ff", "\xdf\xbf", true},
        {"U+0800", u"\u0800", "\xe0\xa0\x80", true},
        {"U+D7FF", u"\ud7ff", "\xed\x9f\xbf", true},
        {"U+E000", u"\ue000", "\xee\x80\x80", true},
        {"U+FFFF", u"\uffff", "\xef\xbf\xbf", true},
        {"U+10000", std::u16string{char16_t(0xD800), char16_t(0xDC00)}, "\xf0\x90\x80\x80", true},
        {"U+10FFFF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}, "\xf4\x8f\xbf\xbf", true},
        {"last high, first low", std::u16string{char16_t(0xDBFF), char16_t(0xDC00)},
         "\xf4\x8f\xb0\x80", true},
        {"first high, last low", std::u16string{char16_t(0xD800), char16_t(0xDFFF)},
         "\xf0\x90\x8f\xbf", true},
        {"lone last high", std::u16string{char16_t(0xDBFF), u'a'},
         "\xed\xaf\xbf"
         "a",
         false},
        {"lone first low", std::u16string{char16_t(0xDC00)}, "\xed\xb0\x80", false},
        {"high then U+E000", std::u16string{char16_t(0xD800), char16_t(0xE000)},
         "\xed\xa0\x80\xee\x80\x80", false},
        {"U+DBFF then U+D7FF", std::u16string{char16_t(0xDBFF), char16_t(0xD7FF)},
         "\xed\xaf\xbf\xed\x9f\xbf", false},
    };
    for (const auto& c : cases) {
        const std::string narrow = utf16::to_utf8(c.wide);
        EXPECT_EQ(narrow, c.narrow) << c.name;
        EXPECT_EQ(text::is_valid_utf8(narrow), c.valid_utf8) << c.name;
        // Only the well-formed rows are converted back here.
        if (c.valid_utf8) {
            EXPECT_EQ(utf16::from_utf8(narrow), c.wide) << c.name;
        }
    }
    // The shortest forms just below each edge are refused.
    EXPECT_EQ(utf16::from_utf8("\xe0\x9f\xbf"), u"\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(utf16::from_utf8("\xf0\x8f\xbf\xbf"), u"\uFFFD\uFFFD\uFFFD\uFFFD");
}

// A byte that cannot begin a well-formed sequence is replaced by one U+FFFD on its own, and
// decoding goes on at the next byte. So an overlong or cut-short sequence of n bytes gives n
// replacement characters.
TEST(Utf16, BytesThatStartNoSequenceBecomeReplacementCharacters) {
    EXPECT_EQ(utf16::from_utf8("a\xff"
                               "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf16::from_utf8("\xc0\xaf"), u"\uFFFD\uFFFD");            // overlong
    EXPECT_EQ(utf16::from_utf8("\xe0\x80\x80"), u"\uFFFD\uFFFD\uFFFD");  // overlong NUL
    EXPECT_EQ(utf16::from_utf8("\xe0\x9f\xbf"), u"\uFFFD\uFFFD\uFFFD");  // overlong U+07FF
    // The smallest value the three-byte form may carry decodes normally, unlike the row just above
    // it.
    EXPECT_EQ(utf16::from_utf8("\xe0\xa0\x80"), u"\u0800");    // the shortest three-byte form
    EXPECT_EQ(utf16::from_utf8("\xe2\x82"), u"\uFFFD\uFFFD");  // cut short
    EXPECT_EQ(utf16::from_utf8("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // above U+10FFFF
}

}  // namespace
