// Part payloads: cutting at character starts, the receiver's part limit enforced when the
// parts are made, and headers read with range checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qr.h"
#include "qr_test_util.h"

namespace {

// Splits a text through the count and span calls and returns the pieces, so a test can judge their
// sizes and contents together. Indexes 0 to n - 1 must succeed and index n must be refused, so
// every use also checks that the two functions agree on where the parts end.
std::vector<std::string> cut(const std::string& text) {
    std::vector<std::string> parts;
    int32_t n = qv_qr_part_count(text.data(), text.size());
    for (int32_t i = 0; i < n; i++) {
        size_t start = 0, count = 0;
        EXPECT_TRUE(qv_qr_part_span(text.data(), text.size(), i, &start, &count));
        parts.push_back(text.substr(start, count));
    }
    size_t start, count;
    EXPECT_FALSE(qv_qr_part_span(text.data(), text.size(), n, &start, &count));
    return parts;
}

TEST(QrPart, CutsAtCharacterStarts) {
    // One part holds up to 220 bytes, so these two lengths sit on either side of the limit: a
    // single byte more opens a second part.
    EXPECT_EQ(cut(std::string(220, 'a')).size(), 1u);
    EXPECT_EQ(cut(std::string(221, 'a')).size(), 2u);
    EXPECT_EQ(qv_qr_part_count("", 0), 0);
    EXPECT_EQ(qv_qr_part_count(nullptr, 5), 0);

    // "é" (2 bytes) over bytes 219..220: the first part stops before it.
    std::string text = std::string(219, 'a') + "é" + std::string(10, 'b');
    // The text is 231 bytes. A cut at 220 would split the two bytes of "é", so the first part
    // gives up one byte and the second carries 12.
    auto parts = cut(text);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], std::string(219, 'a'));
    EXPECT_EQ(parts[1], "é" + std::string(10, 'b'));

    // Long multibyte text: every part starts on a character and they join back.
    std::string many;
    // Each repeat is 9 bytes (2 + 2 + 1 + 4), which does not line up with 220. Byte 440, for
    // instance, is the last of an emoji that starts at 437, so a cut there would have to move
    // back.
    for (int i = 0; i < 500; i++) many += "ção😀";
    parts = cut(many);
    std::string joined;
    for (const auto& p : parts) {
        EXPECT_LE(p.size(), (size_t)QV_QR_PART_BYTES);
        // A byte whose top two bits are 10 continues a UTF-8 character, so no part may begin with
        // one.
        EXPECT_FALSE(((unsigned char)p[0] & 0xC0) == 0x80);
        joined += p;
    }
    EXPECT_EQ(joined, many);

    // Continuation bytes with no character start (not UTF-8): cutting still advances.
    std::string junk(700, '\x80');
    // 700 bytes give 3 * 220 + 40. Stepping back finds no character start, so the cut has to fall
    // at the full limit; a part of zero bytes would make no progress.
    parts = cut(junk);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].size(), 220u);
    EXPECT_EQ(parts[3].size(), 40u);
}

TEST(QrPart, TextTooLargeForTheReceiverIsRefusedWhenMade) {
    // 220 * 4096 is 901120 bytes. The text is ASCII, so no cut moves back and every part is full;
    // one more byte would need part 4097.
    std::string most((size_t)QV_QR_PART_BYTES * QV_QR_MAX_PARTS, 'x');
    EXPECT_EQ(qv_qr_part_count(most.data(), most.size()), QV_QR_MAX_PARTS);
    most += 'y';
    EXPECT_EQ(qv_qr_part_count(most.data(), most.size()), -1);
}

TEST(QrPart, PayloadRoundTrip) {
    char out[300];
    const char bytes[] = "mova (10) passos\0com NUL";
    // Subtracting 1 drops the literal's closing NUL but keeps the one in the middle, where strlen
    // would have stopped.
    int32_t n = qv_qr_part_payload("9e37", 2, 3, bytes, sizeof bytes - 1, out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(out, 14), "QV1|9e37|2|3|m");
    qv_qr_part part;
    ASSERT_TRUE(qv_qr_part_parse((const uint8_t*)out, (size_t)n, &part));
    EXPECT_STREQ(part.id, "9e37");
    EXPECT_EQ(part.number, 2);
    EXPECT_EQ(part.total, 3);
    EXPECT_EQ(std::string((const char*)part.bytes, part.count),
              std::string(bytes, sizeof bytes - 1));

    // Refusals when making.
    EXPECT_EQ(qv_qr_part_payload("9e37", 2, 3, bytes, 10, out, 20), -1);  // does not fit
    // Upper case, eight characters and empty: the parser refuses these identifiers too, so a
    // payload the receiver would drop is never made.
    EXPECT_EQ(qv_qr_part_payload("9E37", 1, 1, "a", 1, out, sizeof out), -1);
    EXPECT_EQ(qv_qr_part_payload("12345678", 1, 1, "a", 1, out, sizeof out), -1);
    EXPECT_EQ(qv_qr_part_payload("", 1, 1, "a", 1, out, sizeof out), -1);
    EXPECT_EQ(qv_qr_part_payload("ab", 0, 1, "a", 1, out, sizeof out), -1);
    EXPECT_EQ(qv_qr_part_payload("ab", 2, 1, "a", 1, out, sizeof out), -1);
    EXPECT_EQ(qv_qr_part_payload("ab", 1, 4097, "a", 1, out, sizeof out), -1);
    // The largest number and total are still accepted: 3 + 2 + 4 + 4 bytes of fields, four
    // separators and one byte of text make 18.
    EXPECT_EQ(qv_qr_part_payload("ab", 4096, 4096, "a", 1, out, sizeof out), 18);
}

TEST(QrPart, HeadersParsedWithRangeChecks) {
    struct Case {
        std::string payload;
        bool ok;
        int number, total;
        std::string rest;
    };
    // Refused rows leave out the last three fields, which the loop does not compare for them.
    // Leading zeros are accepted, and only the first four bars separate fields: later ones belong
    // to the text.
    const Case cases[] = {
        {"QV1|abcd|1|1|", true, 1, 1, ""},
        {"QV1|0|1|2|x", true, 1, 2, "x"},
        {"QV1|abcdef0|4096|4096|texto|com|barras", true, 4096, 4096, "texto|com|barras"},
        {"QV1|abcd|0002|0003|x", true, 2, 3, "x"},
        {"QV1|abcd|1|0|x", false},     // total 0
        {"QV1|abcd|1|4097|x", false},  // past the receiver's limit
        {"QV1|abcd|3|2|x", false},     // part past the total
        {"QV1|abcd|0|2|x", false},     // parts count from 1
        {"QV1|abcd|-1|2|x", false},    // no signs
        {"QV1|abcd| 1|2|x", false},    // no spaces
        {"QV1|abcd|+1|2|x", false},
        {"QV1|abcd|1|4294967297|x", false},  // would wrap in 32 bits
        {"QV1|abcd|99999999999999999999|2|x", false},
        {"QV1|abcdef01|1|1|x", false},  // identifier too long
        {"QV1|ABCD|1|1|x", false},      // upper case
        {"QV1||1|1|x", false},
        {"QV1|abcd|1|1", false},  // no separator after the total
        {"QV1|abcd|1|", false},
        {"QV2|abcd|1|1|x", false},
        {"QV1|ab", false},
        {"", false},
    };
    for (const Case& c : cases) {
        qv_qr_part part = {};
        bool ok = qv_qr_part_parse((const uint8_t*)c.payload.data(), c.payload.size(), &part);
        EXPECT_EQ(ok, c.ok) << c.payload;
        if (!ok || !c.ok) continue;
        EXPECT_EQ(part.number, c.number) << c.payload;
        EXPECT_EQ(part.total, c.total) << c.payload;
        EXPECT_EQ(std::string((const char*)part.bytes, part.count), c.rest) << c.payload;
    }
    // The length bounds the read, not a NUL: a header cut short is refused.
    const char cut_short[] = "QV1|abcd|1|1|x";
    // The first 11 bytes are "QV1|abcd|1|". The total lies just past them in the same array, so a
    // parser that ignored the length would accept the header.
    qv_qr_part part;
    EXPECT_FALSE(qv_qr_part_parse((const uint8_t*)cut_short, 11, &part));
    EXPECT_FALSE(qv_qr_part_parse(nullptr, 10, &part));
}

// Parts made from a text, encoded as QR codes and read back reassemble the text.
TEST(QrPart, PartsSurviveEncodingAndReading) {
    // Each line is 41 bytes, so the text is 1640 bytes and needs eight parts.
    std::string text;
    for (int i = 0; i < 40; i++) text += "diga [olá, mundo 😀] por (2) segundos\n";
    int32_t total = qv_qr_part_count(text.data(), text.size());
    ASSERT_GT(total, 1);
    qv_qr_reader* reader = qv_qr_reader_new();
    std::vector<std::string> received((size_t)total);
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    for (int32_t i = total - 1; i >= 0; i--) {  // any order
        size_t start, count;
        ASSERT_TRUE(qv_qr_part_span(text.data(), text.size(), i, &start, &count));
        char payload[300];
        // One byte of the buffer is held back for the NUL added below, because qv_qr_encode takes
        // its text without a length.
        int32_t n = qv_qr_part_payload("2b1f", i + 1, total, text.data() + start, count, payload,
                                       sizeof payload - 1);
        ASSERT_GT(n, 0);
        payload[n] = '\0';
        int size = qv_qr_encode(payload, m.data(), m.size());
        ASSERT_GT(size, 0);
        int scale = 3, side = (size + 8) * scale;
        std::vector<uint8_t> img((size_t)side * side, 255);
        // Walks pixels rather than modules, dividing to find the module. With scale 3, pixel row 7
        // belongs to module row 2 and lands on image row 19, after the 12 rows of margin.
        for (int y = 0; y < size * scale; y++)
            for (int x = 0; x < size * scale; x++)
                if (m[(size_t)(y / scale) * size + x / scale])
                    img[(size_t)(y + 4 * scale) * side + x + 4 * scale] = 0;
        // The lambda captures nothing, so it can be passed as a plain callback; the slots travel
        // through the context. Checking the total against the slot count keeps the index in range,
        // since a parsed number lies between 1 and the total.
        auto store = [](const uint8_t* p, int32_t len, void* ctx) {
            qv_qr_part part;
            if (!qv_qr_part_parse(p, (size_t)len, &part)) return;
            auto* slots = static_cast<std::vector<std::string>*>(ctx);
            if ((size_t)part.total != slots->size()) return;
            (*slots)[(size_t)part.number - 1].assign((const char*)part.bytes, part.count);
        };
        EXPECT_EQ(qv_qr_reader_scan(reader, img.data(), side, side, store, &received), 1);
    }
    // A part that the callback turned away leaves its slot empty, which shows up here as a
    // mismatch.
    std::string joined;
    for (const auto& p : received) joined += p;
    EXPECT_EQ(joined, text);
    qv_qr_reader_free(reader);
}

// A part whose bytes hold NULs is encoded whole and reads back whole: nothing is cut at a
// NUL on the way through a code.
TEST(QrPart, BytesWithNulsSurviveEncodingAndReading) {
    const std::string nul(1, '\0');
    // Built by joining strings, as a literal converted to std::string ends at its first NUL. The
    // last case is exactly 220 bytes, a full part.
    const std::string cases[] = {
        "say [a" + nul + "b]\n",
        nul + "no começo",
        "no fim" + nul,
        nul + nul + nul,
        std::string(200, 'x') + nul + std::string(19, 'y'),
    };
    qv_qr_reader* reader = qv_qr_reader_new();
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    for (const std::string& bytes : cases) {
        char payload[300];
        int32_t n =
            qv_qr_part_payload("c0de", 1, 1, bytes.data(), bytes.size(), payload, sizeof payload);
        ASSERT_GT(n, 0);
        int size = qv_qr_encode_bytes((const uint8_t*)payload, (size_t)n, m.data(), m.size());
        ASSERT_GT(size, 0);
        grey_image img = draw_modules(m.data(), size, 3);
        std::string got;
        auto store = [](const uint8_t* p, int32_t len, void* ctx) {
            qv_qr_part part;
            if (qv_qr_part_parse(p, (size_t)len, &part))
                static_cast<std::string*>(ctx)->assign((const char*)part.bytes, part.count);
        };
        EXPECT_EQ(qv_qr_reader_scan(reader, img.pixels.data(), img.width, img.height, store, &got),
                  1);
        EXPECT_EQ(got, bytes) << bytes.size();
    }
    qv_qr_reader_free(reader);
    // The length form refuses what the text form refuses.
    EXPECT_EQ(qv_qr_encode_bytes(nullptr, 3, m.data(), m.size()), 0);
    EXPECT_EQ(qv_qr_encode_bytes((const uint8_t*)"abc", 3, nullptr, m.size()), 0);
    // The smallest QR code has 21 * 21 = 441 modules, so a buffer of 440 is one short for any
    // text.
    EXPECT_EQ(qv_qr_encode_bytes((const uint8_t*)"abc", 3, m.data(), 440), 0);
    // 177 modules a side is the largest QR code there is. 2331 bytes still fit in it, and the byte
    // added below does not.
    std::string most(2331, '\0');
    EXPECT_EQ(qv_qr_encode_bytes((const uint8_t*)most.data(), most.size(), m.data(), m.size()),
              177);
    most += '\0';
    EXPECT_EQ(qv_qr_encode_bytes((const uint8_t*)most.data(), most.size(), m.data(), m.size()), 0);
}

}  // namespace
