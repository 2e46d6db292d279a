/*
 * Unit tests for the text helpers. UTF-8 validation is checked in two ways: against a table of
 * named cases, and against valid_by_definition, a separate decoder. The second check covers every
 * possible lead byte, each followed by a range of tails and placed in three surrounding contexts.
 * The other tests cover the fatal diagnostic that require_text raises for bytes that are not
 * UTF-8, trimming of Unicode white space at both ends, and readable escaping. The other tests
 * stream that escaping into their failure messages so a failing row can be found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fatal.hpp"
#include "text.hpp"

namespace {

// One table row. bytes is a std::string rather than a C string so that a row can hold embedded NUL
// bytes. name is streamed into each expectation to label the row that failed.
struct utf8_case {
    const char* name;
    std::string bytes;
    bool valid;
};

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse) {
    const utf8_case cases[] = {
        {"empty", "", true},
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"two-byte", "\xc3\xa9", true},
        {"three-byte", "\xe2\x82\xac", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"long ascii run then multibyte", std::string(37, 'x') + "\xc3\xa9" + std::string(9, 'y'),
         true},
        {"lone continuation", "\x80", false},
        {"overlong two-byte", "\xc0\xaf", false},
        {"overlong three-byte", "\xe0\x80\xaf", false},
        {"overlong four-byte", "\xf0\x80\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"invalid lead byte", "\xff", false},
        {"truncated at end", "abc\xe2\x82", false},
        {"bad byte after ascii run", std::string(16, 'a') + "\xfe", false},
        {"continuation missing",
         "\xc3"
         "a",
         false},
        // A lead byte where a continuation byte belongs, past the second.
        {"lead byte as the third of three", "\xe2\x82\xc3", false},
        {"lead byte as the third of four", "\xf0\x9f\xc0\x80", false},
        {"lead byte as the fourth of four", "\xf0\x9f\x98\xff", false},
    };
    // EXPECT_EQ is used rather than ASSERT_EQ, so every row is checked and reported even after one
    // fails.
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.name;
    }
}

// UTF-8 by its definition: the bit patterns of lead and continuation bytes,
// then the code point, which must need exactly as many bytes as it got and be
// a Unicode scalar value.
bool valid_by_definition(const std::string& bytes) {
    // i always indexes a lead byte. Each pass decodes one whole character and moves i past it, so
    // any bad byte is met either as a lead or as a continuation.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            // Example: lead 0xC3 is 11000011. Masking it with 0xE0 gives 0xC0, so the character is
            // two bytes long and its low five bits, 0x03, start the value.
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            // This refuses continuation bytes (0x80 to 0xBF) met in lead position, and the bytes
            // 0xF8 to 0xFF, which start no character.
            return false;
        }
        // A character whose bytes run past the end of the input is refused as truncated, before
        // any of its continuation bytes is read.
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation adds its low six bits, so a four-byte character builds 3 + 3 × 6 =
            // 21 bits, enough to reach the 0x10FFFF limit checked below.
            value = (value << 6) | (next & 0x3F);
        }
        // shortest is the fewest bytes that can hold the value. Example: a two-byte sequence that
        // decodes to 0x7F gets shortest 1, which differs from its length of 2, so that overlong
        // form is refused below.
        const std::size_t shortest = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        // Overlong forms are refused here. So are the surrogate block 0xD800 to 0xDFFF and values
        // above 0x10FFFF, because they are not scalar values.
        if (shortest != length || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

TEST(Utf8, AgreesWithTheDefinitionAfterEveryLeadByte) {
    // Every byte followed by a lone continuation byte, by whole characters,
    // or by exactly the continuation bytes it needs (the first and last of
    // each range that matters), with text around it.
    for (int lead = 0; lead <= 0xFF; ++lead) {
        const std::string first(1, static_cast<char>(lead));
        std::vector<std::string> sequences;
        for (const char* character :
             {"", "\x80", "a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
            sequences.push_back(first + character);
        }
        // This is how many continuation bytes the lead asks for: 0xF0 and up need 3, 0xE0 to 0xEF
        // need 2, 0xC0 to 0xDF need 1, and all lower bytes need none. Example: 0xE5 gives 2. The
        // bytes 0xF8 to 0xFF also get 3 tails, so both validators must refuse them even when
        // well-formed continuations follow.
        const std::size_t needs = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // These second bytes sit on both sides of the second-byte limits that overlong, surrogate
        // and above-range leads impose. An off-by-one limit in is_valid_utf8 therefore disagrees
        // with the definition on at least one sequence.
        for (const int second : {0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF}) {
            // ASCII and continuation leads take no tail; the fixed sequences above already cover
            // them.
            if (needs == 0) break;
            // After the chosen second byte, the remaining continuations are all lowest (0x80) in
            // one sequence and all highest (0xBF) in the next. Example: lead 0xE0 needs 2, so each
            // of its sequences gets one continuation after the second byte.
            sequences.push_back(first + static_cast<char>(second) + std::string(needs - 1, '\x80'));
            sequences.push_back(first + static_cast<char>(second) + std::string(needs - 1, '\xbf'));
        }
        for (const auto& sequence : sequences) {
            // Each sequence is tried alone, after ASCII text and between multibyte characters.
            // State carried over from a previous character, or a fast path over ASCII runs,
            // therefore cannot hide a disagreement.
            for (const std::string& bytes :
                 {sequence, "ab" + sequence + "zz", "\xc3\xa9" + sequence + "\xe2\x82\xac"}) {
                EXPECT_EQ(text::is_valid_utf8(bytes), valid_by_definition(bytes))
                    << text::escape_bytes(bytes);
            }
        }
    }
}

// A path that is valid UTF-8 passes. A path holding a byte that cannot start a character throws
// fatal_error, whose diagnostic names the path and shows the bad byte as a \x escape.
TEST(Utf8, RequireTextEndsTheRunOnlyForBytesThatAreNotText) {
    EXPECT_NO_THROW(text::require_text("/home/b\xc3\xb6"));
    try {
        text::require_text("/home/b\xf6");
        // This line is reached only if require_text returned normally. A throw of any type other
        // than fatal_error escapes the test and fails it too.
        FAIL() << "no fatal error";
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.diagnostic(), "error: path is not valid UTF-8: \"/home/b\\xf6\"\n");
    }
}

// Only the ends are trimmed. White space between words stays, and so does the zero-width space at
// either end, since it is not white space.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n Bob: \r\n", "Bob:"},
        {"\xc2\xa0"
         "Bob:pw"
         "\xc2\xa0",
         "Bob:pw"},  // no-break space
        {"\xe3\x80\x80"
         "a b"
         "\xe2\x80\xa8",
         "a b"},  // ideographic space, line separator
        {"\xe2\x80\x8b"
         "a"
         "\xe2\x80\x8b",
         "\xe2\x80\x8b"
         "a"
         "\xe2\x80\x8b"},  // zero-width space is not white space
        {"\x0b\x0c"
         "x"
         "\xc2\x85",
         "x"},  // vertical tab, form feed, next line
        {"\xc3\xa9", "\xc3\xa9"},
        {"a \t b", "a \t b"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(text::trim_white_space(input), expected) << text::escape_bytes(input);
    }
}

TEST(EscapeBytes, ShowsUnprintableBytesReadably) {
    // Printable ASCII passes through unchanged, and quote and backslash get a leading backslash.
    // Line feed uses its short escape, other bytes become \x with two lowercase hex digits, and
    // the whole result is wrapped in double quotes.
    EXPECT_EQ(text::escape_bytes("a\xff\n\"\\"), R"("a\xff\n\"\\")");
    // The explicit length of 2 keeps the NUL in the string; it is shown as \x00, while tab keeps
    // its short escape.
    EXPECT_EQ(text::escape_bytes(std::string("\0\t", 2)), R"("\x00\t")");
    // The printable range ends before DEL.
    EXPECT_EQ(text::escape_bytes("~\x7f\x1f "), R"("~\x7f\x1f ")");
}

}  // namespace
