// Conversions between block values and tensors: texts, JSON lists, images, shape
// arguments, and tensors back to lists and images.
#include "tensor_test_util.h"

#include <clocale>
#include <cstring>

namespace {

using tt::tensor_ptr;

// The payload borrows the characters without copying them. The cast only fits the non-const field;
// the callers here pass string literals, which must not be written to or freed.
qv_payload text_payload(const char* s) {
    qv_payload p = {};
    p.s = const_cast<char*>(s);
    return p;
}

TEST(TensorConvert, Texts) {
    struct Case {
        const char* text;
        std::vector<int32_t> shape;
        std::vector<float> values;
        const char* error;
    };
    // An empty shape means a scalar with zero axes and one value, while {0} is one axis of length
    // zero. A semicolon ends a row, so ";;" gives two empty rows and "1, 2;" just one row. An
    // empty row between others still counts: "1;;2" fails because the lengths 1 and 0 differ.
    const Case cases[] = {
        {"3", {}, {3}, nullptr},
        {"  -2.5e1 ", {}, {-25}, nullptr},
        {"1,5", {}, {1.5f}, nullptr},  // one comma and no point: a decimal comma
        {"1 2 3", {3}, {1, 2, 3}, nullptr},
        {"1, 5", {2}, {1, 5}, nullptr},
        {"1, 2; 3, 4", {2, 2}, {1, 2, 3, 4}, nullptr},
        {"1, 2;", {1, 2}, {1, 2}, nullptr},
        {"1\n2\t3", {3}, {1, 2, 3}, nullptr},  // a line break separates numbers of one row
        {"1 2\n3; 4 5 6", {2, 3}, {1, 2, 3, 4, 5, 6}, nullptr},
        {";;", {2, 0}, {}, nullptr},
        {"", {0}, {}, nullptr},
        {"  \t ", {0}, {}, nullptr},
        {"1 2   ", {2}, {1, 2}, nullptr},
        {"1 2 3\n", {3}, {1, 2, 3}, nullptr},  // trailing white space of any kind is harmless
        {"  1 2\r\n\n", {2}, {1, 2}, nullptr},
        {"1, 2;\n3, 4\n", {2, 2}, {1, 2, 3, 4}, nullptr},
        {"1 2\n\x0b\f", {2}, {1, 2}, nullptr},
        {"[[1, 2], [3, 4]]", {2, 2}, {1, 2, 3, 4}, nullptr},
        {" [1.5, \"2\"]", {2}, {1.5f, 2}, nullptr},
        {"1, 2; 3", {}, {}, "as linhas da matriz têm tamanhos diferentes (2 e 1)"},
        {"1;;2", {}, {}, "as linhas da matriz têm tamanhos diferentes (1 e 0)"},
        {"abc", {}, {}, "'abc' não é um número nem uma lista de números"},
        {"[1, 2", {}, {}, "'[1, 2' não é um número nem uma lista de números"},
        {"[[1, 2], [3]]", {}, {}, "a lista não é retangular (sublistas de tamanhos diferentes)"},
        {"[[[[[[[1]]]]]]]", {}, {}, "lista com níveis demais para um tensor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tensor_ptr t(qvt::qt_from_value(QV_TEXT, text_payload(c.text)));
        // The message is read right after the failed call, before another conversion can replace
        // it.
        if (c.error) {
            EXPECT_EQ(t, nullptr);
            EXPECT_STREQ(qvt::qt_last_error(), c.error);
            continue;
        }
        ASSERT_NE(t, nullptr) << qvt::qt_last_error();
        EXPECT_EQ(tt::shape_of(t.get()), c.shape);
        EXPECT_EQ(tt::values_of(t.get()), c.values);
    }
    // A null text pointer is not an error: it converts like the empty text, to one axis of length
    // zero.
    tensor_ptr null_text(qvt::qt_from_value(QV_TEXT, text_payload(nullptr)));
    ASSERT_NE(null_text, nullptr);
    EXPECT_EQ(tt::shape_of(null_text.get()), std::vector<int32_t>{0});
}

TEST(TensorConvert, NumbersAreReadTheSameInAnyLocale) {
    const char* had = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next call, so the name has to be
    // copied before switching.
    std::string saved = had ? had : "C";
    // Both locales write decimals with a comma. setlocale returns null and changes nothing when a
    // locale is not installed, so the second is tried only if the first is absent.
    bool switched =
        std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    tensor_ptr t(qvt::qt_from_value(QV_TEXT, text_payload("0.5 1.25")));
    // A quoted number inside a JSON list is parsed from text too, so it needs the same check as
    // plain text.
    tensor_ptr j(qvt::qt_from_value(QV_TEXT, text_payload("[\"0.75\"]")));
    // The locale belongs to the whole process. It is restored before the assertions because a
    // failing ASSERT leaves the function at once and later tests would run with the comma locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tt::values_of(t.get()), (std::vector<float>{0.5f, 1.25f}));
    EXPECT_EQ(tt::values_of(j.get()), std::vector<float>{0.75f});
    if (!switched) std::printf("no comma locale installed: checked in the C locale only\n");
}

TEST(TensorConvert, ValuesOfEveryKind) {
    tt::runtime r;
    qv_payload p = {};
    p.i = 7;
    tensor_ptr i(qvt::qt_from_value(QV_INTEGER, p));
    EXPECT_EQ(i->ndim, 0);
    EXPECT_EQ(i->data[0], 7.0f);
    // Powers of two such as 0.25 are exact in both double and float, so the comparison can be
    // exact.
    p.r = -0.25;
    tensor_ptr d(qvt::qt_from_value(QV_REAL, p));
    EXPECT_EQ(d->data[0], -0.25f);

    qv_json_node* num = qv_json_number(4.5);
    p.json = num;
    tensor_ptr jn(qvt::qt_from_value(QV_JSON, p));
    EXPECT_EQ(jn->data[0], 4.5f);
    // The payload carries just the pointer; the test created the node and releases it itself.
    qv_json_release(num);
    qv_json_node* obj = qv_json_object();
    p.json = obj;
    EXPECT_EQ(qvt::qt_from_value(QV_JSON, p), nullptr);
    EXPECT_STREQ(qvt::qt_last_error(), "esperava um tensor e veio objeto JSON");
    qv_json_release(obj);

    struct Case {
        uint32_t kind;
        const char* error;
    };
    // The payload still holds the pointer to the released object, so it is cleared before reuse.
    p = {};
    // Kind 42 gets the same message as QV_NONE.
    for (const Case& c : {Case{QV_NONE, "esperava um tensor e veio nada"},
                          Case{QV_BLOCK, "esperava um tensor e veio bloco"},
                          Case{42, "esperava um tensor e veio nada"}}) {
        EXPECT_EQ(qvt::qt_from_value(c.kind, p), nullptr);
        EXPECT_STREQ(qvt::qt_last_error(), c.error);
    }
    // An ok result is not unwrapped: the integer inside would convert by itself, yet the result
    // holding it is refused.
    qv_result* res = qv_result_ok(qv_value_integer(1));
    qv_value rv = qv_value_result(res);
    EXPECT_EQ(qvt::qt_from_value(rv.kind, rv.payload), nullptr);
    EXPECT_STREQ(qvt::qt_last_error(), "esperava um tensor e veio resultado (ok)");
    qv_value_free(&rv);
    qv_result_release(res);
}

TEST(TensorConvert, TensorValueGivesTheSameTensorWithOneMoreReference) {
    tt::runtime r;
    static const qv_port_desc out[] = {{"tensor", QV_BLOCK}};
    qv_type_block* type = qv_type_block_create(r.rt, "Test.P", nullptr, 0, out, 1, nullptr);
    qv_type_block_set_instance_hooks(type, 8, nullptr, qvt::producer_deinit);
    qv_block* b = qv_block_create(r.rt, type);
    qv_tensor* t = qvt::qt_scalar(3);
    // The block takes over the reference t was created with. The count of 2 below is therefore the
    // block's plus the one the conversion added, and the test must release got but not t as well.
    qvt::api_put(b, r.rt, t);
    qv_tensor* got = qvt::qt_from_value(b->outputs[0].kind, b->outputs[0].payload);
    EXPECT_EQ(got, t);
    EXPECT_EQ(qv_object_refs(&t->header), 2);
    qvt::qt_release(got);
    qv_block_destroy(b, r.rt);
}

TEST(TensorConvert, ImagesBecomeThreePlanes) {
    qv_image* img = qv_image_new(3, 2, 4);
    // Red differs for each pixel, so swapped rows and columns would show. The alpha of 9 must not
    // appear in the tensor, which has three planes.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            qv_image_set_pixel(img, x, y, uint8_t(10 * x + y), 255, uint8_t(51 * y), 9);
    qv_value v = qv_value_image(img);
    tensor_ptr t(qvt::qt_from_value(v.kind, v.payload));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tt::shape_of(t.get()), (std::vector<int32_t>{3, 2, 3}));
    // A plane holds 2 rows of 3, so a value sits at plane * 6 + y * 3 + x: red of (2, 1) is at 5
    // and blue of (0, 1) at 15.
    EXPECT_EQ(t->data[0 * 6 + 1 * 3 + 2], 21.0f / 255.0f);  // red of pixel (2, 1)
    EXPECT_EQ(t->data[1 * 6 + 0], 1.0f);                    // green
    EXPECT_EQ(t->data[2 * 6 + 1 * 3 + 0], 51.0f / 255.0f);  // blue of pixel (0, 1)
    qv_value_free(&v);
    // The single gray channel is repeated in all three planes: bytes 0 and 255 become 0, 1 three
    // times. The first pixel is never set, so the check counts on a new image starting at zero.
    qv_image* gray = qv_image_new(2, 1, 1);
    gray->data[1] = 255;
    qv_value g = qv_value_image(gray);
    tensor_ptr tg(qvt::qt_from_value(g.kind, g.payload));
    EXPECT_EQ(tt::values_of(tg.get()), (std::vector<float>{0, 1, 0, 1, 0, 1}));
    qv_value_free(&g);
    qv_image_release(img);
    qv_image_release(gray);
    // An image kind with a null pointer gives a null tensor.
    qv_payload none = {};
    EXPECT_EQ(qvt::qt_from_value(QV_IMAGE, none), nullptr);
}

// A block with one input, to read shape arguments the way the blocks do.
struct shape_block : tt::runtime {
    qv_block* b = nullptr;
    // The runtime base is constructed first, so rt is ready for the type and the block.
    shape_block() {
        static const qv_port_desc in[] = {{"a", 3}};
        qv_type_block* type = qv_type_block_create(rt, "Test.Shape", in, 1, nullptr, 0, nullptr);
        b = qv_block_create(rt, type);
    }
};

TEST(TensorConvert, ShapeArguments) {
    shape_block s;
    struct Case {
        const char* text;
        std::vector<int32_t> shape;
        const char* error;
    };
    // Here the empty text means zero axes, unlike in the conversion to a tensor, where it gives
    // {0}. A length of -1 is passed through unchanged but -2 is refused. A minus sign apart from
    // its digits is not read as a sign, so "- 5" gives 5.
    const Case cases[] = {
        {"2,3", {2, 3}, nullptr},
        {"2x3", {2, 3}, nullptr},
        {"[2, 3]", {2, 3}, nullptr},
        {"2 3", {2, 3}, nullptr},
        {"", {}, nullptr},
        {"-1, 4", {-1, 4}, nullptr},
        {"- 5", {5}, nullptr},
        {"1,2,3,4,5,6", {1, 2, 3, 4, 5, 6}, nullptr},
        {"-2", {}, "forma com tamanho negativo"},
        {"1,2,3,4,5,6,7", {}, "forma com eixos demais (máximo 6)"},
        {"99999999999", {}, "tensor grande demais (99999999999 elementos)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        qv_value text = qv_value_text(c.text);
        qv_block_set_default(s.b, 0, text);  // the slot keeps its own copy
        qv_value_free(&text);
        // 99 is outside the valid 0 to 6 axes, so an ndim left unwritten cannot pass for the empty
        // shape.
        uint32_t ndim = 99;
        int32_t lengths[6];
        // Errors are read from the runtime here; clearing them keeps a message from an earlier
        // case from satisfying this one.
        quovix_clear_error(s.rt);
        bool ok = qvt::shape_arg(s.b, s.rt, 0, &ndim, lengths);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(quovix_last_error(s.rt), c.error);
            continue;
        }
        ASSERT_TRUE(ok) << quovix_last_error(s.rt);
        EXPECT_EQ(std::vector<int32_t>(lengths, lengths + ndim), c.shape);
    }
}

TEST(TensorConvert, TensorsToLists) {
    tt::runtime r;
    struct Case {
        std::vector<int32_t> shape;
        std::vector<float> values;
        const char* json;
    };
    // Nesting follows the axes, so {2, 0} keeps its two empty rows while {0, 2} becomes a bare
    // "[]" and loses the length 2.
    const Case cases[] = {
        {{}, {2.5f}, "2.5"},
        {{3}, {1, 0.5f, -2}, "[1,0.5,-2]"},
        {{2, 2}, {1, 2, 3, 4}, "[[1,2],[3,4]]"},
        {{2, 0}, {}, "[[],[]]"},
        {{0, 2}, {}, "[]"},
        {{1, 1, 1}, {7}, "[[[7]]]"},
    };
    for (const Case& c : cases) {
        tensor_ptr t = tt::make(c.shape, c.values);
        qv_json_node* node = qvt::qt_to_list(r.rt, t.get());
        ASSERT_NE(node, nullptr);
        char* text = qv_json_stringify(node);
        EXPECT_STREQ(text, c.json);
        // The caller owns the string from qv_json_stringify and frees it with std::free.
        std::free(text);
        // ...and back to the same tensor.
        if (t->ndim > 0) {
            // A scalar is skipped because it became a bare number, not a list.
            tensor_ptr back(qvt::from_json(node));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(tt::values_of(back.get()), c.values);
            // The shape is compared only when there are elements, since "[]" cannot give back {0,
            // 2}.
            if (t->numel > 0) {
                EXPECT_EQ(tt::shape_of(back.get()), c.shape);
            }
        }
        qv_json_release(node);
    }
    // The element count alone decides this refusal, so no values are given.
    tensor_ptr big = tt::make({1000001});
    EXPECT_EQ(qvt::qt_to_list(r.rt, big.get()), nullptr);
    EXPECT_STREQ(quovix_last_error(r.rt),
                 "tensor grande demais para virar lista (1000001 números)");
}

TEST(TensorConvert, TensorsToImages) {
    tt::runtime r;
    tensor_ptr t = tt::make({2, 2}, {-1, 0.5f, 1, 2});
    // The range 0 to 1 maps to 0 to 255 with clamping and rounding: -1 gives 0, 0.5 gives 127.5
    // and so 128, and 2 gives 255.
    qv_image* img = qvt::qt_to_image(r.rt, t.get(), 0, 1, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(qv_image_channels(img), 4);
    const uint8_t want[4] = {0, 128, 255, 255};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(img->data[i * 4], want[i]);
        EXPECT_EQ(img->data[i * 4 + 2], want[i]);  // gray
        EXPECT_EQ(img->data[i * 4 + 3], 255);
    }
    qv_image_release(img);

    // Five 8x8 images fill a 3 by 2 grid with one cell left over: 3 * 8 + 2 gaps = 26 wide and 2 *
    // 8 + 1 gap = 17 high.
    tensor_ptr batch = tt::make({5, 1, 8, 8});
    img = qvt::qt_to_image(r.rt, batch.get(), 0, 1, 0);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(qv_image_width(img), 26);  // 3 columns, 2 rows, one-pixel gaps
    EXPECT_EQ(qv_image_height(img), 17);
    qv_image_release(img);

    // The values are stored plane by plane: red {1, 0}, green {0, 1}, blue {0.5, 0.5}. The image
    // interleaves them four bytes to a pixel, so the second pixel starts at byte 4.
    tensor_ptr rgb = tt::make({3, 1, 2}, {1, 0, 0, 1, 0.5f, 0.5f});
    img = qvt::qt_to_image(r.rt, rgb.get(), 0, 1, 5);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->data[0], 255);
    EXPECT_EQ(img->data[1], 0);
    EXPECT_EQ(img->data[2], 128);
    EXPECT_EQ(img->data[4], 0);
    EXPECT_EQ(img->data[5], 255);
    qv_image_release(img);

    tensor_ptr same = tt::make({1, 1}, {3});
    // Equal bounds leave no range to divide by. The value 3 is 3 - 3 = 0 above the lower bound, so
    // it comes out black.
    img = qvt::qt_to_image(r.rt, same.get(), 3, 3, 0);  // hi = lo: scale 255
    EXPECT_EQ(img->data[0], 0);
    qv_image_release(img);

    struct Case {
        std::vector<int32_t> shape;
        const char* error;
    };
    // Four channels are refused as input even though the images produced have four: the alpha is
    // filled in by the conversion, not taken from the tensor.
    for (const Case& c : {Case{{4}, "imagem precisa de um tensor [A,L], [C,A,L] ou [lote,C,A,L]"},
                          Case{{2, 2, 2}, "imagem com 2 canais (use 1 ou 3)"},
                          Case{{1, 4, 2, 2}, "imagem com 4 canais (use 1 ou 3)"},
                          Case{{1, 20000}, "imagem grande demais (20000x1)"}}) {
        tensor_ptr x = tt::make(c.shape);
        EXPECT_EQ(qvt::qt_to_image(r.rt, x.get(), 0, 1, 0), nullptr);
        EXPECT_STREQ(quovix_last_error(r.rt), c.error);
    }
}

}  // namespace
