// Compressed messages: every text of the catalogue comes back byte for byte
// through the build-time encoder and the decoder, including the empty
// message, dictionary words, qstr references and code points above 127; a
// damaged message never writes past its buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/print.h"
#include "py/qstr.h"
#include "supervisor/shared/translate.h"

#include "genhdr/messages_list.h"

namespace {

std::string decode(kel_rom_error_text_t msg) {
    std::string buf(decompress_length(msg), '\x55');
    decompress(msg, &buf[0]);
    EXPECT_EQ(buf.back(), '\0');
    return std::string(buf.c_str());
}

TEST(Translate, EveryCatalogueMessageRoundTrips) {
    ASSERT_GT(KEL_ARRAY_SIZE(kel_msg_listed), 10u);
    for (const kel_msg_listed_t &m : kel_msg_listed) {
        kel_rom_error_text_t msg = &kel_msg_blob[m.offset];
        EXPECT_EQ(decompress_length(msg), strlen(m.text) + 1) << m.text;
        EXPECT_EQ(decode(msg), m.text);
    }
}

TEST(Translate, TheEmptyMessage) {
    kel_rom_error_text_t msg = KEL_ERROR_TEXT("");
    EXPECT_EQ(msg->b, 0);
    EXPECT_EQ(decompress_length(msg), 1u);
    char buf[1] = {'x'};
    EXPECT_STREQ(decompress(msg, buf), "");
}

// These texts are in the catalogue because this file uses them; each
// exercises one kind of symbol.
TEST(Translate, MessagesThatUseEveryKindOfSymbol) {
    struct {
        kel_rom_error_text_t msg;
        const char *text;
    } cases[] = {
        {KEL_ERROR_TEXT("x"), "x"},
        {KEL_ERROR_TEXT("object isn't callable"), "object isn't callable"},
        {KEL_ERROR_TEXT("__getattr__ and __setitem__ are names"), "__getattr__ and __setitem__ are names"},
        {KEL_ERROR_TEXT("caf\xc3\xa9 \xc3\xbf \xc3\xa0"), "caf\xc3\xa9 \xc3\xbf \xc3\xa0"},
        {KEL_ERROR_TEXT("tab\tnew\nline %q %d%%"), "tab\tnew\nline %q %d%%"},
        {KEL_ERROR_TEXT("the the the the the the the the"), "the the the the the the the the"},
        {KEL_ERROR_TEXT("joined " "literals"), "joined literals"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(decode(c.msg), c.text);
    }
}

TEST(Translate, LongestMessage) {
    kel_rom_error_text_t msg = KEL_ERROR_TEXT(
        "0123456789012345678901234567890123456789012345678901234567890123456789"
        "0123456789012345678901234567890123456789012345678901234567890123456789"
        "0123456789012345678901234567890123456789012345678901234567890123456789"
        "012345678901234567890123456789012345678901234");
    EXPECT_EQ(msg->b, 255);
    EXPECT_EQ(decode(msg).size(), 255u);
}

TEST(Translate, SameTextSameMessage) {
    EXPECT_EQ(KEL_ERROR_TEXT("object isn't callable"), KEL_ERROR_TEXT("object isn't callable"));
    EXPECT_NE(KEL_ERROR_TEXT("x"), KEL_ERROR_TEXT(""));
}

TEST(Translate, DamagedMessagesStayInsideTheirBuffer) {
    // Arbitrary bit streams with every length byte: the decoder writes at
    // most n bytes and the NUL, and always terminates. (It reads at most 24
    // bits per output byte, which the stream must hold.)
    uint32_t seed = 12345;
    for (int round = 0; round < 2000; round++) {
        compressed_string_t junk[1 + 255 * 3];
        for (auto &b : junk) {
            seed = seed * 1103515245u + 12345u;
            b.b = (uint8_t)(seed >> 16);
        }
        junk[0].b = (uint8_t)(round % 256);
        size_t n = junk[0].b;
        char buf[300];
        memset(buf, 0x55, sizeof(buf));
        decompress(junk, buf);
        EXPECT_LE(strlen(buf), n);
        for (size_t i = n + 1; i < sizeof(buf); i++) {
            ASSERT_EQ(buf[i], 0x55) << "wrote past the message at round " << round;
        }
    }
}

TEST(Translate, CompressedFormatsInPrintf) {
    std::string out;
    kel_print_t print = {&out, [](void *data, const char *s, size_t n) {
                             ((std::string *)data)->append(s, n);
                         }};
    kel_cprintf(&print, KEL_ERROR_TEXT("tab\tnew\nline %q %d%%"), (qstr)KEL_QSTR___dir__, 42);
    EXPECT_EQ(out, "tab\tnew\nline __dir__ 42%");
    out.clear();
    kel_printf(&print, "[%S|%s]", KEL_ERROR_TEXT("object isn't callable"), "ok");
    EXPECT_EQ(out, "[object isn't callable|ok]");
}

} // namespace
