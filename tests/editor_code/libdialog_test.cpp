// The library-manager dialog: layout by window width, filtering by text and category, and
// choosing a card, which loads the manifest's library or says why it cannot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ed.h"
#include "edharness.h"
#include "edmcp/edmcp.h"
#include "libdialog/libdialog.h"
#include "quovix/a11y.h"
#include "quovix/graphics.h"
#include "quovix/json.h"
#include "quovix/modules.h"
#include "../fixtures/shell.h"
#include "../fixtures/process.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an open editor in an 800 by 600 window and a temporary folder with two scanned
// libraries: quovix-reloadfx, whose shared library exists, and quovix-bare, whose manifest leaves
// the path empty. The tests drive the dialog through its own show, text, click, scroll and render
// calls, then read the state left in the editor.
class LibDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = qvtest::temp_root() + "/qv_libdlg_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        std::string why;
        h = edh::open({}, &why);
        ASSERT_NE(h, nullptr) << why;
        ed = edh::editor(h);
        fs::create_directories(dir + "/fx/build");
        // The copy drops the "-v1" suffix, so the file matches the path in the manifest below,
        // which is relative to the manifest's own folder.
        fs::copy_file(std::string(QV_TEST_PLUGINS) + "/libquovix-reloadfx-v1.so",
                      dir + "/fx/build/libquovix-reloadfx.so");
        manifest("fx", "quovix-reloadfx", "Testes", "build/libquovix-reloadfx.so");
        // An empty shared path still yields a card, which is what lets a test choose a library
        // that cannot be loaded.
        manifest("bare", "quovix-bare", "Outra", "");
        // Libraries left in the list by an earlier scan would shift the card positions and counts
        // the tests rely on, so the list is emptied first.
        qv_libman_clear();
        ASSERT_EQ(qv_libman_scan(dir.c_str(), 2), 2) << qv_libman_last_error();
        // At this size the chips sit beside the search (640 and up) and the cards stand in two
        // columns, as card_centre assumes.
        ed->window_w = 800;
        ed->window_h = 600;
    }
    void TearDown() override {
        // The editor closes before the folder goes, because a test may have loaded the library
        // that lies in it. The handle is null when opening failed.
        if (h) edh::close(h);
        fs::remove_all(dir);
    }
    void manifest(const char* sub, const char* name, const char* category, const char* shared) {
        fs::create_directories(dir + "/" + sub);
        std::ofstream(dir + "/" + sub + "/library.toml")
            << "[library]\nname = \"" << name << "\"\nversion = \"1.0.0\"\ncategory = \""
            << category
            << "\"\ndescription = \"d\"\ncolor = [10, 20, 30, 255]\n\n[build]\nshared = \""
            << shared << "\"\n";
    }
    // The card of a library's row: its centre, after the chips of the current layout.
    void card_centre(int32_t i, float* x, float* y) {
        float top = libman_chip_layout(ed, nullptr) + 72;
        // Card width for two columns: at 800 it is (800 - 104) / 2 = 348, so card 0 is centred at
        // x = 40 + 174 = 214 and card 1 at 412 + 174 = 586. The index counts the cards left after
        // filtering, and the list must not be scrolled.
        float cw = (float)((ed->window_w - 104) / 2);
        *x = (i % 2 == 0 ? 40.f : cw + 64.f) + cw / 2;
        *y = top + 8 + 214.f * (float)(i / 2) + 95;
    }

    edh::harness* h = nullptr;
    ed_state* ed = nullptr;
    std::string dir;
};

TEST_F(LibDialog, ChipsGoBesideTheSearchWhenWideAndBelowWhenNarrow) {
    libman_show(ed);
    EXPECT_TRUE(libman_is_open(ed));
    ASSERT_EQ(ed->libman.category_count, 2);
    // Either order of the two categories passes; what matters is that each appears once.
    EXPECT_EQ(std::string(ed->libman.categories[0]) + ed->libman.categories[1],
              std::string(ed->libman.categories[0]) == "Outra" ? "OutraTestes" : "TestesOutra");
    // The two widths lie on either side of the switch: 640 still has the chips beside the search,
    // 639 puts them below it.
    struct Case {
        int32_t width;
        float x, y;
    } cases[] = {{640, 404, 78}, {639, 12, 130}};
    for (const Case& c : cases) {
        ed->window_w = c.width;
        float chips[65][4];
        libman_chip_layout(ed, chips);
        EXPECT_EQ(chips[0][0], c.x) << c.width;
        EXPECT_EQ(chips[0][1], c.y) << c.width;
        // The second chip must start to the right of the first one's right edge, its x plus its
        // width.
        EXPECT_GT(chips[1][0], chips[0][0] + chips[0][2]) << c.width;
    }
}

TEST_F(LibDialog, CategoryAndSearchFilterTheCards) {
    libman_show(ed);
    float chips[65][4];
    libman_chip_layout(ed, chips);
    // The category order is not fixed, so the index is looked up. Chip 0 comes before the
    // categories, hence category i is clicked at chip i + 1.
    int32_t other = std::string(ed->libman.categories[0]) == "Outra" ? 0 : 1;
    // Starting from a scroll other than zero makes the reset by the click visible.
    ed->libman.scroll = 30;
    libman_click(ed, chips[other + 1][0] + 4, chips[other + 1][1] + 4);
    EXPECT_EQ(ed->libman.category, other);
    EXPECT_EQ(ed->libman.scroll, 0);
    // the only card left has no shared library: said so, and the dialog closes
    float x, y;
    card_centre(0, &x, &y);
    libman_click(ed, x, y);
    EXPECT_FALSE(libman_is_open(ed));
    EXPECT_EQ(ed->status_ok, 0);
    EXPECT_STREQ(ed->status, "quovix-bare: caminho do .so indisponivel");

    libman_show(ed);
    // Opening the dialog again drops the category picked before; -1 means that none is chosen.
    EXPECT_EQ(ed->libman.category, -1);
    libman_text(ed, "zzz");
    EXPECT_STREQ(ed->libman.search, "zzz");
    edh::frame(h);
    EXPECT_NE(edh::draw_list(h).find("Nenhuma library encontrada."), std::string::npos);
    libman_key_m(ed, QV_KEY_ESCAPE);
    EXPECT_FALSE(libman_is_open(ed));
}

TEST_F(LibDialog, ChoosingACardLoadsItsLibrary) {
    libman_show(ed);
    libman_text(ed, "reloadfx");
    float x, y;
    card_centre(0, &x, &y);
    // The type must be missing before the click, or finding it afterwards would prove nothing.
    EXPECT_EQ(qv_api_type_find("Reload.Version"), nullptr);
    libman_click(ed, x, y);
    EXPECT_FALSE(libman_is_open(ed));
    EXPECT_EQ(ed->status_ok, 1) << ed->status;
    EXPECT_NE(std::string(ed->status).find("Carregado: "), std::string::npos) << ed->status;
    EXPECT_NE(qv_api_type_find("Reload.Version"), nullptr);
    // The library's index depends on the scan order, so either one may be the loaded one.
    EXPECT_TRUE(qv_libman_loaded(0) || qv_libman_loaded(1));
}

// The category names of the palette, in order.
std::string palette_categories(ed_state* ed) {
    std::string names;
    // The bar closes each name, so a search for "Recarga|" cannot match a longer name that merely
    // begins that way.
    for (int32_t i = 0; i < ed->cat_count; ++i) names += std::string(ed->cats[i].name) + "|";
    return names;
}

// A card of a library that is loaded already loads nothing when chosen again: the palette,
// the block types and the process's descriptors stay as they were, and the status says so.
TEST_F(LibDialog, ChoosingALoadedCardAgainLoadsNothing) {
    // What the status line said; a frame then turns it into a toast.
    auto choose_card = [&] {
        libman_show(ed);
        libman_text(ed, "reloadfx");
        float x, y;
        card_centre(0, &x, &y);
        libman_click(ed, x, y);
        // The status is copied before the frame, which would take it away.
        std::string said = std::string(ed->status_ok ? "ok: " : "error: ") + ed->status;
        edh::frame(h);
        return said;
    };
    std::string first = choose_card();
    ASSERT_NE(qv_api_type_find("Reload.Version"), nullptr) << first;
    std::string categories = palette_categories(ed);
    ASSERT_NE(categories.find("Recarga|"), std::string::npos) << categories;
    // The counts are taken after the first load, so they measure only the ten repeats; anything a
    // repeat registers or leaves open breaks the equalities below.
    uint32_t types = qv_api_type_count();
    int modules = qv_api_module_count();
    int descriptors = qvtest::open_descriptors();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(choose_card(), "ok: quovix-reloadfx já estava carregada; nada mudou");
        EXPECT_FALSE(libman_is_open(ed));
    }
    EXPECT_EQ(palette_categories(ed), categories);
    EXPECT_EQ(qv_api_type_count(), types);
    EXPECT_EQ(qv_api_module_count(), modules);
    EXPECT_EQ(qvtest::open_descriptors(), descriptors);
}

// An agent that activates a card through the interface tools hears the window's refusal,
// and nothing is loaded.
TEST_F(LibDialog, AnAgentActivatingACardHearsTheRefusal) {
    libman_show(ed);
    libman_text(ed, "reloadfx");
    // The tool call picks the card by its accessible name, so the filtered dialog is drawn first.
    edh::frame(h);
    ASSERT_TRUE(ed->a11y_on);
    int status = 0;
    char* text = ed_mcp_handle(ed,
                               R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                               R"({"name":"ui_action","arguments":{"name":"quovix-reloadfx"}}})",
                               &status);
    ASSERT_NE(text, nullptr);
    qv_json_node* reply = qv_json_parse(text, nullptr, 0);
    std::free(text);
    qv_json_node* result = qv_json_object_get(reply, "result");
    qv_json_node* is_error = qv_json_object_get(result, "isError");
    qv_json_node* content = qv_json_object_get(result, "content");
    qv_json_node* first = qv_json_array_get(content, 0);
    qv_json_node* said = qv_json_object_get(first, "text");
    EXPECT_TRUE(qv_json_as_bool(is_error, false));
    std::string refusal =
        "Carregar library pelo MCP nao e permitido: " + dir + "/fx/build/libquovix-reloadfx.so";
    EXPECT_EQ(std::string(qv_json_as_string(said) ? qv_json_as_string(said) : ""), refusal);
    // Each lookup result is released as well as the parsed reply, children before their parents.
    for (qv_json_node* n : {said, first, content, is_error, result, reply}) qv_json_release(n);
    EXPECT_EQ(qv_api_type_find("Reload.Version"), nullptr);
    EXPECT_STREQ(ed->status, refusal.c_str());
}

TEST_F(LibDialog, ScrollStopsAtTheLastRowAndAShortListNeverScrolls) {
    libman_show(ed);
    // No toast takes a band of the list's height.
    ed->toast_count = 0;
    ed->status[0] = 0;
    // With reduced motion a scroll takes effect at once, so the limits can be read without drawing
    // frames.
    ed->reduce_motion = 1;
    libman_scroll_m(ed, -5);
    EXPECT_EQ(ed->libman.scroll, 0);
    // one card per row in a narrow window, and a low one: two rows of 214 px under the chips
    ed->window_w = 400;
    ed->window_h = 300;
    float top = libman_chip_layout(ed, nullptr) + 72;
    // Two rows take 428 px, the list shows 300 - top of them, and 16 px of margin follow: the
    // limit is 144 + top.
    int32_t max = 2 * 214 - (int32_t)(300 - top) + 16;
    libman_scroll_m(ed, -100);
    EXPECT_EQ(ed->libman.scroll, max);
    libman_scroll_m(ed, 100);
    EXPECT_EQ(ed->libman.scroll, 0);
    // with motion the wheel sets a target the frames move towards
    ed->reduce_motion = 0;
    libman_scroll_m(ed, -1);
    EXPECT_EQ(ed->libman.scroll, 0);
    EXPECT_TRUE(ed->anims[4].active);
    // One wheel step is 48 px, below the limit of at least 144, so the target is not cut.
    EXPECT_EQ(ed->anims[4].to, 48.f);
    for (int i = 0; i < 40; ++i) edh::frame(h);
    EXPECT_EQ(ed->libman.scroll, 48);
}

TEST_F(LibDialog, AccessibleCardsFollowTheFilter) {
    libman_show(ed);
    auto nodes = [&](int32_t* cards, bool* empty_text) {
        // The dialog is drawn alone into a tree of its own, so the nodes counted are the dialog's
        // and not the rest of the window's.
        qv_a11y_tree* tree = qv_a11y_tree_new();
        qv_a11y_tree* own = ed->a11y_tree;  // the editor's tree, put back after
        uint8_t own_frame = ed->a11y_frame;
        ed->a11y_tree = tree;
        ed->a11y_frame = 1;
        qv_renderable* list = qv_renderable_acquire();
        qv_a11y_begin(tree, "Quovix", 800, 600);
        libman_render(ed, list);
        qv_a11y_end(tree);
        qv_renderable_release(list);
        // The last argument of the find calls picks the nth match; the cards are counted by
        // raising it until nothing is found.
        int32_t root = qv_a11y_root(tree);
        EXPECT_GE(qv_a11y_find(tree, root, QV_A11Y_DIALOG, "Escolha uma Extensão", 0), 0);
        EXPECT_GE(qv_a11y_find(tree, root, QV_A11Y_BUTTON, "Voltar", 0), 0);
        EXPECT_GE(qv_a11y_find(tree, root, QV_A11Y_TEXT_FIELD, "Buscar", 0), 0);
        *cards = 0;
        while (qv_a11y_find(tree, root, QV_A11Y_ITEM, nullptr, *cards) >= 0) ++*cards;
        *empty_text = qv_a11y_find(tree, root, QV_A11Y_TEXT, "Nenhuma library encontrada.", 0) >= 0;
        // The editor gets its own tree back before the temporary one is freed, otherwise it would
        // keep a dangling pointer.
        ed->a11y_tree = own;
        ed->a11y_frame = own_frame;
        qv_a11y_tree_free(tree);
    };
    int32_t cards;
    bool empty;
    nodes(&cards, &empty);
    EXPECT_EQ(cards, 2);
    EXPECT_FALSE(empty);
    libman_text(ed, "zzz");
    nodes(&cards, &empty);
    EXPECT_EQ(cards, 0);
    EXPECT_TRUE(empty);
}

TEST_F(LibDialog, BackAreaCloses) {
    libman_show(ed);
    libman_click(ed, 300, 30);  // header, outside the back area
    EXPECT_TRUE(libman_is_open(ed));
    // Same height as the click before, so only x decides: the back area ends somewhere between 100
    // and 300.
    libman_click(ed, 100, 30);
    EXPECT_FALSE(libman_is_open(ed));
}

}  // namespace
