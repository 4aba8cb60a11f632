// The interface fonts under assets/fonts hold every glyph the editor draws: each icon code
// point its views, dialogs and modules use, in both icon faces, and the accented letters of
// its Portuguese texts in both text faces.
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string k_fonts = std::string(QV_SOURCE_DIR) + "/assets/fonts/";

// Every icon code point drawn by the editor and its image and file modules.
const uint32_t k_icons[] = {
    0xE00A, 0xE02F, 0xE03C, 0xE145, 0xE146, 0xE14D, 0xE14F, 0xE15B, 0xE161, 0xE166, 0xE1BD, 0xE23A,
    0xE262, 0xE2C7, 0xE2C8, 0xE3AE, 0xE3B8, 0xE3F4, 0xE40A, 0xE53B, 0xE5C4, 0xE5CB, 0xE5CC, 0xE5CD,
    0xE5D2, 0xE5D8, 0xE5DF, 0xE668, 0xE66D, 0xE6B8, 0xE6D0, 0xE80D, 0xE86F, 0xE873, 0xE87B, 0xE89E,
    0xE8B8, 0xE8F4, 0xE8F5, 0xE92E, 0xE945, 0xE9B0, 0xE9FC, 0xEAD3, 0xEB54, 0xEF4A, 0xEF71, 0xEF7A,
    0xF097, 0xF0BE, 0xF0C6, 0xF191, 0xF1C8, 0xF1CF, 0xF206, 0xF41E, 0xF74D, 0xF82F, 0xF8B6,
};

std::vector<uint32_t> missing(const std::string& file, const std::vector<uint32_t>& codes) {
    std::vector<uint32_t> out;
    TTF_Font* font = TTF_OpenFont((k_fonts + file).c_str(), 24);
    if (!font) {
        ADD_FAILURE() << file << ": " << TTF_GetError() << " (run assets/fonts/install.sh)";
        return codes;
    }
    for (uint32_t c : codes)
        if (!TTF_GlyphIsProvided32(font, c)) out.push_back(c);
    TTF_CloseFont(font);
    return out;
}

std::string hex(const std::vector<uint32_t>& codes) {
    std::string s;
    char buf[16];
    for (uint32_t c : codes) {
        std::snprintf(buf, sizeof buf, " U+%04X", c);
        s += buf;
    }
    return s;
}

}  // namespace

TEST(InterfaceFonts, IconFacesHoldEveryIconTheEditorUses) {
    std::vector<uint32_t> icons(std::begin(k_icons), std::end(k_icons));
    for (const char* file : {"MaterialSymbolsOutlined.ttf", "MaterialSymbolsFilled.ttf"}) {
        auto lacking = missing(file, icons);
        EXPECT_TRUE(lacking.empty()) << file << " lacks" << hex(lacking);
    }
}

TEST(InterfaceFonts, TextFacesHoldThePortugueseLetters) {
    std::vector<uint32_t> letters;
    for (uint32_t c = 0x20; c < 0x7F; ++c) letters.push_back(c);
    for (uint32_t c : {0xE1u, 0xE0u, 0xE2u, 0xE3u, 0xE7u, 0xE9u, 0xEAu, 0xEDu, 0xF3u,   0xF4u,
                       0xF5u, 0xFAu, 0xC1u, 0xC3u, 0xC7u, 0xC9u, 0xD3u, 0xDAu, 0x2026u, 0xFFFDu})
        letters.push_back(c);
    for (const char* file : {"Roboto-Regular.ttf", "Roboto-Medium.ttf"}) {
        auto lacking = missing(file, letters);
        EXPECT_TRUE(lacking.empty()) << file << " lacks" << hex(lacking);
    }
}
