// The appearance library's printing and the pen library's drawing on the stage.
#include "lang_test.h"
#include "../fixtures/shell.h"

#include <unistd.h>

namespace {

// Captures what the blocks print on standard output while `f` runs.
template <typename F>
std::string printed(F f) {
    // Empties the stdio buffer while descriptor 1 still points to the old output; otherwise text
    // printed earlier would land in the capture file.
    std::fflush(stdout);
    qvtest::temp_dir dir;
    std::string path = dir / "language_stdout.txt";
    // Keeps a second descriptor for the original output, because the redirection below closes what
    // descriptor 1 referred to and nothing else would lead back to it.
    int saved = dup(1);
    FILE* file = std::fopen(path.c_str(), "w+");
    dup2(fileno(file), 1);
    f();
    // The blocks' text may still sit in the stdio buffer. It has to be flushed before the
    // descriptor is restored, or it would go to the real output and be missing from the result.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // Descriptor 1 was a duplicate of this file and shared its position, so the printing left it
    // at the end. Without the rewind the read would return nothing.
    std::fseek(file, 0, SEEK_SET);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
    std::fclose(file);
    return out;
}

// An empty or null label prints as "resultado", and an empty or null value leaves the label alone
// with no equals sign. PrintInt takes only integer values: the real 2.0 and the text 5 both print
// 0 instead of being converted.
TEST(Appearance, PrintsLabelsValuesAndIntegers) {
    lang::runtime r({qv_appearance_get_library()});
    struct print_case {
        const char* type;
        std::vector<std::string> inputs;
        const char* line;
    };
    std::string long_text(5000, 'x');
    for (const print_case& c :
         {print_case{"IO.Print", {"t:nome", "i:3"}, "nome = 3\n"},
          print_case{"IO.Print", {"t:", "i:3"}, "resultado = 3\n"},
          print_case{"IO.Print", {"n", "r:2.5"}, "resultado = 2.5\n"},
          print_case{"IO.Print", {"t:nome", "t:"}, "nome\n"},
          print_case{"IO.Print", {"t:nome", "n"}, "nome\n"},
          print_case{"IO.Print", {"i:7", "j:[1,\"a\"]"}, "7 = [1,\"a\"]\n"},
          print_case{"IO.Print", {"n", "n"}, "resultado\n"},
          print_case{"IO.PrintInt", {"i:-12"}, "-12\n"},
          print_case{"IO.PrintInt", {"r:2.0"}, "0\n"}, print_case{"IO.PrintInt", {"t:5"}, "0\n"}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(printed([&] { lang::run(r.rt, c.type, c.inputs); }), c.line);
    }
    EXPECT_EQ(printed([&] {
                  lang::run(r.rt, "IO.Print", {"t:longo", "t:" + long_text});
              }),
              "longo = " + long_text + "\n");
}

// The stage is shared by the whole process and not owned by the runtime, so it is reset both
// before and after a test; otherwise items drawn by one test would appear in the next.
struct pen : testing::Test {
    lang::runtime r{qv_pen_get_library()};
    void SetUp() override { qv_stage_reset(); }
    void TearDown() override { qv_stage_reset(); }
};

// The items the stage holds, read back through its draw list.
std::vector<std::string> stage_items() {
    qv_renderable* list = qv_renderable_acquire();
    std::vector<std::string> out;
    if (!list) return out;
    // With a 480 by 360 view one stage unit is one pixel, and the stage centre lies at pixel
    // 240,180 with y pointing up. That is why the cases below subtract 240 from x and take y from
    // 180: pixel 245,175 reads back as 5,5.
    qv_stage_set_view(480, 360);
    qv_stage_render(list);
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        char buf[160];
        switch (c.kind) {
        // For a line, w and h hold the second end point and not a size, so they go through the
        // same conversion as x and y.
        case QV_DRAW_LINE:
            std::snprintf(buf, sizeof buf, "line %g,%g-%g,%g", c.x - 240, 180 - c.y, c.w - 240,
                          180 - c.h);
            break;
        case QV_DRAW_FILL_CIRCLE:
            std::snprintf(buf, sizeof buf, "circle %g,%g r%g", c.x - 240, 180 - c.y, c.param);
            break;
        case QV_DRAW_FILL_RECT:
            std::snprintf(buf, sizeof buf, "rect %g,%g %gx%g", c.x, c.y, c.w, c.h);
            break;
        case QV_DRAW_TEXT: std::snprintf(buf, sizeof buf, "text %s", c.text); break;
        case QV_DRAW_IMAGE: std::snprintf(buf, sizeof buf, "image %gx%g", c.w, c.h); break;
        default: continue;
        }
        out.push_back(buf);
    }
    // Runs only after the items were copied into strings, since the list's commands must not be
    // read once it is released.
    qv_renderable_release_all();
    return out;
}

// Points are shifted by the x and y inputs: [10,0] drawn at 5,5 ends at 15,5. A single point
// becomes a circle of radius 1. Coordinates that are not numbers count as 0 or, for true, as 1,
// and a third entry is ignored. A bad point raises the error, yet the segments before it stay
// drawn, while null and the empty list draw nothing and raise nothing.
TEST_F(pen, DrawTakesPointListsImagesAndImageNames) {
    // The first item of every render is the stage's background.
    struct draw_case {
        std::vector<std::string> inputs;
        std::vector<std::string> items;
        std::string error;
    };
    const std::string need_image = "desenhe: encaixe uma imagem ou uma lista de pontos";
    const std::string need_points = "desenhe: a lista precisa ter pontos [x, y]";
    for (const draw_case& c : std::vector<draw_case>{
             {{"j:[[0,0],[10,0],[10,10]]", "r:5", "r:5"}, {"line 5,5-15,5", "line 15,5-15,15"}, ""},
             {{"j:[[3,4]]", "r:1", "r:2"}, {"circle 4,6 r1"}, ""},
             {{"j:[[0,0], 7]"}, {}, need_points},
             {{"j:[[0,0],[1,1],[2]]"}, {"line 0,0-1,1"}, need_points},
             {{"j:[]"}, {}, ""},
             {{"j:{\"x\":1}"}, {}, need_image},
             {{"j:[[\"a\", true, 9]]"}, {"circle 0,1 r1"}, ""},
             {{"t:"}, {}, need_image},
             {{"t:sem imagem"}, {}, "imagem 'sem imagem' nao encontrada"},
             {{"n"}, {}, ""},
             {{"i:3"}, {}, need_image},
         }) {
        SCOPED_TRACE(c.inputs[0]);
        // Removes the previous case's items, because the stage keeps them until it is cleared.
        qv_stage_clear();
        EXPECT_EQ(lang::run(r.rt, "Stage.Draw", c.inputs).error, c.error);
        std::vector<std::string> items = stage_items();
        // Must be fatal: erasing the first element of an empty vector is undefined, and an empty
        // result here means that no draw list or background came back.
        ASSERT_FALSE(items.empty());
        items.erase(items.begin());
        EXPECT_EQ(items, c.items);
    }
}

TEST_F(pen, DrawsShapesTextsAndImagesWithThePen) {
    qv_image* img = qv_image_new(4, 2, 3);
    ASSERT_NE(img, nullptr);
    ASSERT_GE(qv_image_store_put("quadro", img), 0);
    qv_value image = qv_value_image(img);
    qv_block* draw = lang::make(r.rt, "Stage.Draw", {"n", "r:0", "r:0", "r:3"});
    qv_block_set_default(draw, 0, image);
    // The test gives up its value and its own image reference before evaluating, so the draws
    // below work only if the block and the image store hold the image themselves.
    qv_value_free(&image);
    qv_image_release(img);
    EXPECT_EQ(lang::eval(r.rt, draw), "");
    EXPECT_EQ(lang::run(r.rt, "Stage.Draw", {"t:quadro", "r:1", "r:1"}).error, "");
    EXPECT_EQ(lang::run(r.rt, "Stage.ImageByName", {"t:quadro", "r:0", "r:0"}).error, "");
    EXPECT_EQ(lang::run(r.rt, "Stage.ImageByName", {"i:5", "r:0", "r:0"}).error,
              "imagem '' nao encontrada");
    EXPECT_EQ(lang::run(r.rt, "Stage.ImageByName", {"t:outra", "r:0", "r:0"}).error,
              "imagem 'outra' nao encontrada");
    lang::run(r.rt, "Stage.PenSize", {"r:1e300"});
    // Out-of-range and undefined coordinates must still produce one line item. Its exact end
    // points are not fixed, so the check below compares only the start of the text.
    lang::run(r.rt, "Stage.Line", {"r:1e300", "r:-1e300", "r:nan", "r:0"});
    lang::run(r.rt, "Stage.Circle", {"r:1", "r:2", "r:3"});
    lang::run(r.rt, "Stage.Text", {"r:0.5", "r:0", "r:0"});
    lang::run(r.rt, "Stage.Text", {"i:-12", "r:0", "r:0"});
    lang::run(r.rt, "Stage.Text", {"j:[1]", "r:0", "r:0"});
    lang::run(r.rt, "Stage.Text", {"t:" + std::string(200, 'y'), "r:0", "r:0"});
    // The JSON value draws an empty text, which the draw list leaves out.
    std::vector<std::string> items = stage_items();
    // The background, three images, one line, one circle and three texts make 9. The failed name
    // lookups must add no item.
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[1], "image 12x6");  // zoom 3
    EXPECT_EQ(items[2], "image 4x2");   // by name, zoom 1
    EXPECT_EQ(items[3], "image 4x2");
    EXPECT_EQ(items[4].rfind("line ", 0), 0u);
    EXPECT_EQ(items[5], "circle 1,2 r3");
    EXPECT_EQ(items[6], "text 0.5");
    EXPECT_EQ(items[7], "text -12");
    // A text of 200 characters is cut to 95 in the draw command.
    EXPECT_EQ(items[8], "text " + std::string(95, 'y'));
    EXPECT_EQ(lang::run(r.rt, "Stage.Clear", {}).error, "");
    EXPECT_EQ(stage_items().size(), 1u);
    // The fixture resets only the stage, so the named image has to be removed here to keep it out
    // of later tests.
    qv_image_store_clear();
}

}  // namespace
