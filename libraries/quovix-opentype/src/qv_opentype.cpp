// The quovix-opentype block library: fonts opened through FreeType into a table of 32
// slots, their metrics, advances, outlines as point lists and text rendered into images.
//
// A path already open gets its slot back, so a program run again and again never fills the
// table; sizes are bounded; bitmap glyphs are read by their own pitch and pixel mode (PCF
// and other bitmap fonts give 1-bit glyphs, bottom-up bitmaps a negative pitch).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv_opentype.h"
#include "quovix/json.h"
#include "quovix/util/block_path.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

namespace {

// One open font. The slot owns all three pointers: qv_opentype_load fills them together once every
// step has succeeded, and qv_opentype_close releases them together.
struct ot_face_slot {
    FT_Face face;
    uint8_t in_use;
    char* path;  // the path it was opened with, to give its slot back
    char* data;  // the file's bytes, which FreeType reads from for as long as the face lives
};

// Handle h lives at index h - 1, which leaves 0 free to mean no font. A closed slot is handed out
// again, so a handle stands for its font only until it is closed.
ot_face_slot s_slots[QV_OT_SLOTS];
FT_Library s_ft;
// Set before the first FT_Init_FreeType call, so a failed start is remembered and later loads fail
// at once instead of trying again.
bool s_ft_tried;
// Holds the latest message only. qv_opentype_last_error returns this buffer itself, so a caller
// that wants to keep a message must copy it before the next call.
char s_error[200];
char s_default_font[1024];

// The largest font file read; whole font collections stay well below it.
constexpr int64_t k_font_max = 256ll << 20;

// The attribute lets the compiler check the arguments against the format, as it does for printf.
void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_error(const char* format, ...) {
    // Larger than s_error because messages can carry a whole path; the finished text is then
    // fitted into the 200 bytes by utf8_copy.
    char text[1400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    quovix::util::utf8_copy(s_error, sizeof s_error, text);
}

// Gives null for a handle outside 1..32 or a closed slot, and sets no message; callers that report
// the failure set their own.
FT_Face face_of(int32_t handle) {
    if (handle < 1 || handle > QV_OT_SLOTS || !s_slots[handle - 1].in_use) return nullptr;
    return s_slots[handle - 1].face;
}

// One code point; a byte that starts no complete sequence is its own code point.
uint32_t next_code_point(const unsigned char*& s) {
    uint32_t c = *s++;
    // The lead byte's high bits tell how many bytes follow: 110xxxxx one, 1110xxxx two, 11110xxx
    // three. Anything else, ASCII included, is returned as it is.
    int more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    if (!more) return c;
    // Looks for the terminating zero before consuming anything, so a sequence cut off by the end
    // of the text never moves s past it.
    for (int i = 0; i < more; ++i)
        if (!s[i]) return c;
    // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 following bytes. For C3
    // A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 233, U+00E9.
    uint32_t cp = c & (0x3F >> more);
    for (int i = 0; i < more; ++i) cp = (cp << 6) | (*s++ & 0x3F);
    return cp;
}

// Sets the pixel size; a bitmap-only font takes its strike nearest to that height.
bool set_size(FT_Face face, int32_t size) {
    // A width of 0 means the same as the height. The size stays set on the face, which every user
    // of the handle shares, so each measuring or drawing call sets it again first.
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0) return true;
    if (face->num_fixed_sizes < 1) return false;
    int best = 0;
    // The strict comparison keeps the earlier strike on a tie: with heights 10 and 14 and a
    // request for 12, the first listed wins.
    for (int i = 1; i < face->num_fixed_sizes; ++i)
        if (std::abs(face->available_sizes[i].height - size) <
            std::abs(face->available_sizes[best].height - size))
            best = i;
    return FT_Select_Size(face, best) == 0;
}

// Both ends are included, so 1 and 2048 pass. It sets the message itself, and callers can simply
// return after a refusal.
bool size_ok(int32_t size) {
    if (size >= 1 && size <= QV_OT_MAX_SIZE) return true;
    set_error("tamanho invalido (%d)", size);
    return false;
}

// State handed through FreeType's user pointer during one decomposition. The contour is borrowed
// from the result, which holds it; x and y are the current point in FreeType's 1/64 pixel units,
// before scaling and flipping.
struct outline_walk {
    qv_json_node* result;
    qv_json_node* contour = nullptr;
    double x = 0, y = 0;
};

// Takes over the caller's reference to the item whether or not the append works, so callers must
// not release or use the item afterwards.
bool push(qv_json_node* list, qv_json_node* item) {
    bool ok = item && qv_json_array_push(list, item);
    qv_json_release(item);
    return ok;
}

// Appends (x / 64, -y / 64) to the open contour; the point becomes the current one.
int add_point(outline_walk& w, double x, double y) {
    // Kept unscaled because the next curve starts here and mixes this point with control points in
    // the same units. The list gets pixels with y turned downward: (640, 320) becomes [10, -5].
    w.x = x;
    w.y = y;
    qv_json_node* p = qv_json_array();
    bool ok = p && push(p, qv_json_number(x / 64)) && push(p, qv_json_number(-y / 64));
    if (!ok) {
        qv_json_release(p);
        return 1;
    }
    // A nonzero result from any callback makes FT_Outline_Decompose stop and return it, which is
    // how running out of memory reaches qv_opentype_outline.
    return w.contour && push(w.contour, p) ? 0 : 1;
}

// Starts a new contour, which the later line and curve callbacks extend until the next move.
int walk_move(const FT_Vector* to, void* user) {
    auto& w = *static_cast<outline_walk*>(user);
    qv_json_node* c = qv_json_array();
    if (!c || !qv_json_array_push(w.result, c)) {
        qv_json_release(c);
        return 1;
    }
    qv_json_release(c);  // the result holds it
    w.contour = c;
    return add_point(w, to->x, to->y);
}

int walk_line(const FT_Vector* to, void* user) {
    return add_point(*static_cast<outline_walk*>(user), to->x, to->y);
}

int walk_conic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto& w = *static_cast<outline_walk*>(user);
    // Copied before the loop because add_point overwrites w.x and w.y at each step, while the
    // formula needs the curve's fixed start.
    double x0 = w.x, y0 = w.y;
    // Flattens the quadratic curve into ten points. k starts at 1 because the start point is
    // already in the contour; at k = 10, u is 0 and the point is exactly the end. From 0 through
    // control 50 to 100, k = 5 gives 25 + 25 = 50.
    for (int k = 1; k <= 10; ++k) {
        double t = k / 10.0, u = 1 - t;
        if (add_point(w, u * u * x0 + 2 * u * t * control->x + t * t * to->x,
                      u * u * y0 + 2 * u * t * control->y + t * t * to->y))
            return 1;
    }
    return 0;
}

int walk_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto& w = *static_cast<outline_walk*>(user);
    double x0 = w.x, y0 = w.y;
    // Same scheme as walk_conic with twelve steps and cubic weights, which add up to 1. At k = 6
    // they are 1/8, 3/8, 3/8 and 1/8.
    for (int k = 1; k <= 12; ++k) {
        double t = k / 12.0, u = 1 - t;
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        if (add_point(w, a * x0 + b * c1->x + c * c2->x + d * to->x,
                      a * y0 + b * c1->y + c * c2->y + d * to->y))
            return 1;
    }
    return 0;
}

// Zero shift and delta pass the coordinates through unchanged, so the division by 64 in add_point
// is the only scaling.
const FT_Outline_Funcs s_walk = {.move_to = walk_move,
                                 .line_to = walk_line,
                                 .conic_to = walk_conic,
                                 .cubic_to = walk_cubic,
                                 .shift = 0,
                                 .delta = 0};

// Coverage of bitmap pixel (col, row) by the bitmap's own pitch and pixel mode; 0 for a
// mode this library does not draw.
uint8_t coverage(const FT_Bitmap& bm, unsigned col, unsigned row) {
    int pitch = bm.pitch;
    // With a negative pitch the rows are stored bottom first, so the row index is mirrored: in a
    // bitmap of 3 rows, row 0 is read from the third stored line.
    const unsigned char* line = pitch >= 0 ? bm.buffer + static_cast<size_t>(row) * pitch
                                           : bm.buffer + static_cast<size_t>(bm.rows - 1 - row) *
                                                             static_cast<size_t>(-pitch);
    switch (bm.pixel_mode) {
    case FT_PIXEL_MODE_GRAY: return line[col];
    // Eight pixels to a byte, leftmost in the highest bit: column 10 is bit 5 of byte 1. A set bit
    // becomes full coverage, so 1-bit glyphs come out without soft edges.
    case FT_PIXEL_MODE_MONO: return (line[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
    default: return 0;
    }
}

// The sum of the text's advances at the size already set, stopping once it passes `limit`.
double advance_of(FT_Face f, const char* text, double limit) {
    double width = 0;
    for (auto s = reinterpret_cast<const unsigned char*>(text); *s && width <= limit;) {
        uint32_t cp = next_code_point(s);
        // Advances come in 1/64 pixel. A character that fails to load adds nothing, just as
        // qv_opentype_render skips it without moving the pen, so the measured and drawn widths
        // agree.
        if (FT_Load_Char(f, cp, FT_LOAD_DEFAULT) == 0) width += f->glyph->advance.x / 64.0;
    }
    return width;
}

bool readable(const char* path) { return access(path, R_OK) == 0; }

// Handles, sizes and colours from number inputs, truncated toward zero; values outside
// the int32 range give `fallback` (an invalid handle, a refused size).
int32_t int_input(qv_block* b, qv_rt* rt, uint32_t i, int32_t fallback) {
    // Truncation comes before the range test, so 2147483647.5 still fits. NaN fails both
    // comparisons and gives the fallback.
    double v = std::trunc(qv_block_input_number(b, rt, i, 0));
    return v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int32_t>(v) : fallback;
}

// The block takes a relative name from the project's folder, as every block that takes a
// path does; the exported loader takes the path as given.
void eval_load(qv_block* b, qv_rt* rt) {
    char buffer[4096];
    const char* path =
        quovix::util::resolve_block_path(rt, qv_block_input_text(b, rt, 0), buffer, sizeof buffer);
    // A path that could not be resolved outputs handle 0 and adds no error here; only a failed
    // load passes on its message.
    int32_t h = path ? qv_opentype_load(path) : 0;
    if (path && !h) quovix_set_error(rt, "%s", qv_opentype_last_error());
    qv_block_set_output(b, 0, qv_value_integer(h));
    b->dirty = 0;
}

void eval_upem(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_opentype_units_per_em(int_input(b, rt, 0, 0))));
    b->dirty = 0;
}

void eval_glyphs(qv_block* b, qv_rt* rt) {
    qv_block_set_output(b, 0, qv_value_integer(qv_opentype_glyph_count(int_input(b, rt, 0, 0))));
    b->dirty = 0;
}

void eval_advance(qv_block* b, qv_rt* rt) {
    // An out-of-range size falls back to 0, which qv_opentype_advance answers with a width of 0
    // and no message.
    double w = qv_opentype_advance(int_input(b, rt, 0, 0), qv_block_input_text(b, rt, 1),
                                   int_input(b, rt, 2, 0));
    qv_block_set_output(b, 0, qv_value_real(w));
    b->dirty = 0;
}

void eval_outline(qv_block* b, qv_rt* rt) {
    // The size falls back to INT32_MAX rather than 0 because 0 would quietly give an empty list,
    // while INT32_MAX is refused by size_ok with a message.
    qv_json_node* list = qv_opentype_outline(int_input(b, rt, 0, 0), qv_block_input_text(b, rt, 1),
                                             int_input(b, rt, 2, INT32_MAX));
    if (list) {
        qv_block_set_output(b, 0, qv_value_json(list));
        // The list came back as a new reference belonging to this function, so it is given up once
        // the output is set.
        qv_json_release(list);
    } else {
        quovix_set_error(rt, "%s", qv_opentype_last_error());
    }
    b->dirty = 0;
}

void eval_render(qv_block* b, qv_rt* rt) {
    // As in eval_outline, INT32_MAX makes an unusable size an error; a fallback of 0 would be
    // drawn at the default 16 pixels. Colours fall back to 0.
    qv_image* img = qv_opentype_render(int_input(b, rt, 0, 0), qv_block_input_text(b, rt, 1),
                                       int_input(b, rt, 2, INT32_MAX), int_input(b, rt, 3, 0),
                                       int_input(b, rt, 4, 0), int_input(b, rt, 5, 0));
    if (img) {
        qv_block_set_output(b, 0, qv_value_image(img));
        qv_image_release(img);
    } else {
        quovix_set_error(rt, "%s", qv_opentype_last_error());
    }
    b->dirty = 0;
}

// The position of a port in these arrays is the index the eval functions read, so reordering an
// array means changing its eval function too. Font handles travel as plain numbers and go through
// int_input.
const qv_port_desc s_path_in[] = {{"caminho", QV_TEXT}};
const qv_port_desc s_font_in[] = {{"fonte", QV_REAL}};
const qv_port_desc s_advance_in[] = {{"fonte", QV_REAL}, {"texto", QV_TEXT}, {"tamanho", QV_REAL}};
const qv_port_desc s_outline_in[] = {
    {"fonte", QV_REAL}, {"caractere", QV_TEXT}, {"tamanho", QV_REAL}};
const qv_port_desc s_render_in[] = {{"fonte", QV_REAL}, {"texto", QV_TEXT}, {"tamanho", QV_REAL},
                                    {"r", QV_REAL},     {"g", QV_REAL},     {"b", QV_REAL}};
const qv_port_desc s_number_out[] = {{"numero", QV_INTEGER}};
const qv_port_desc s_width_out[] = {{"numero", QV_REAL}};
const qv_port_desc s_contours_out[] = {{"contornos", QV_JSON}};
const qv_port_desc s_image_out[] = {{"imagem", QV_IMAGE}};

// Ties each block name to its ports and eval function; opentype_init registers the whole table, so
// a new block needs only a new entry here.
const qv_block_def s_blocks[] = {
    QV_BLOCK("OpenType.Load", s_path_in, s_number_out, eval_load,
             "Carrega uma fonte OpenType/TrueType"),
    QV_BLOCK("OpenType.UnitsPerEm", s_font_in, s_number_out, eval_upem, "Unidades por em da fonte"),
    QV_BLOCK("OpenType.GlyphCount", s_font_in, s_number_out, eval_glyphs,
             "Numero de glifos da fonte"),
    QV_BLOCK("OpenType.Advance", s_advance_in, s_width_out, eval_advance,
             "Largura em pixels de um texto"),
    QV_BLOCK("OpenType.Outline", s_outline_in, s_contours_out, eval_outline,
             "Contornos de um caractere (pontos JSON)"),
    QV_BLOCK("OpenType.Render", s_render_in, s_image_out, eval_render,
             "Rasteriza um texto numa imagem"),
};

const qv_category k_category = {"OpenType", QV_RGB(63, 81, 181), QV_RGB(40, 53, 147)};

bool opentype_init(qv_rt* rt, qv_library* library) {
    return qv_register_blocks(rt, library, &k_category, "src/qv_opentype", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

const qv_lib_desc k_desc = {.name = "quovix-opentype", .version = "1.0.0", .init = opentype_init};

}  // namespace

QV_EXTERN_C QV_EXPORT const char* qv_opentype_last_error(void) { return s_error; }

QV_EXTERN_C QV_EXPORT int32_t qv_opentype_load(const char* path) {
    if (!path) {
        set_error("caminho nulo");
        return 0;
    }
    if (!s_ft_tried) {
        s_ft_tried = true;
        if (FT_Init_FreeType(&s_ft) != 0) s_ft = nullptr;
    }
    if (!s_ft) {
        set_error("falha ao inicializar a FreeType");
        return 0;
    }
    // Paths are compared as text, so two spellings of one file take two slots. Opens are not
    // counted: after two loads of the same path, a single close ends the font for both callers.
    for (int i = 0; i < QV_OT_SLOTS; ++i)
        if (s_slots[i].in_use && std::strcmp(s_slots[i].path, path) == 0) return i + 1;
    // The slot is looked for before the file is read, so a full table is refused without any file
    // work.
    int free_slot = -1;
    for (int i = 0; i < QV_OT_SLOTS && free_slot < 0; ++i)
        if (!s_slots[i].in_use) free_slot = i;
    if (free_slot < 0) {
        set_error("limite de fontes abertas (%d)", QV_OT_SLOTS);
        return 0;
    }
    // The bytes are read here rather than by FreeType, so that a FIFO, a folder or a device
    // is refused instead of blocking or streaming without end.
    size_t size = 0;
    const char* why = nullptr;
    char* data = quovix::util::read_regular_file(path, k_font_max, &size, &why);
    if (!data) {
        set_error("nao abriu '%s' (%s)", path, why);
        return 0;
    }
    FT_Face face = nullptr;
    // Opens face 0, the first font of a collection. FreeType does not copy the buffer, so it must
    // outlive the face and moves into the slot with it.
    FT_Error err = FT_New_Memory_Face(s_ft, reinterpret_cast<const FT_Byte*>(data),
                                      static_cast<FT_Long>(size), 0, &face);
    if (err) {
        std::free(data);
        set_error("nao abriu '%s' (FreeType erro %d)", path, err);
        return 0;
    }
    // The caller's string may not last, and later loads compare against it. On failure the face
    // goes before the bytes it reads from.
    char* copy = strdup(path);
    if (!copy) {
        FT_Done_Face(face);
        std::free(data);
        set_error("sem memoria");
        return 0;
    }
    s_slots[free_slot] = {face, 1, copy, data};
    s_error[0] = '\0';
    return free_slot + 1;
}

QV_EXTERN_C QV_EXPORT void qv_opentype_close(int32_t handle) {
    // An invalid or already closed handle is ignored.
    if (!face_of(handle)) return;
    ot_face_slot& s = s_slots[handle - 1];
    // The face must be finished before its data is freed, since FreeType may still use those bytes
    // while closing it.
    FT_Done_Face(s.face);
    std::free(s.path);
    std::free(s.data);
    s = {nullptr, 0, nullptr, nullptr};
}

QV_EXTERN_C QV_EXPORT int32_t qv_opentype_units_per_em(int32_t handle) {
    FT_Face f = face_of(handle);
    if (!f) set_error("fonte invalida");
    return f ? f->units_per_EM : 0;
}

QV_EXTERN_C QV_EXPORT int32_t qv_opentype_glyph_count(int32_t handle) {
    FT_Face f = face_of(handle);
    return f ? static_cast<int32_t>(f->num_glyphs) : 0;
}

// Counts the faces in the file, which is more than 1 for a collection, though the handle itself
// refers to the first.
QV_EXTERN_C QV_EXPORT int32_t qv_opentype_num_faces(int32_t handle) {
    FT_Face f = face_of(handle);
    return f ? static_cast<int32_t>(f->num_faces) : 0;
}

QV_EXTERN_C QV_EXPORT bool qv_opentype_has_char(int32_t handle, uint32_t code_point) {
    FT_Face f = face_of(handle);
    // Index 0 is the font's missing-glyph entry, so it means the character is not covered.
    return f && FT_Get_Char_Index(f, code_point) != 0;
}

QV_EXTERN_C QV_EXPORT void qv_opentype_metrics(int32_t handle, int32_t pixel_size, double* ascender,
                                               double* descender, double* line_height) {
    // Zeroed first so that every early return leaves defined results. Each pointer may be null
    // when the caller does not need that value.
    if (ascender) *ascender = 0;
    if (descender) *descender = 0;
    if (line_height) *line_height = 0;
    FT_Face f = face_of(handle);
    if (!f || !size_ok(pixel_size) || !set_size(f, pixel_size)) return;
    if (ascender) *ascender = f->size->metrics.ascender / 64.0;
    // Measured upward from the baseline, so it is normally negative: -256 in 1/64 pixel gives -4.
    if (descender) *descender = f->size->metrics.descender / 64.0;
    if (line_height) *line_height = f->size->metrics.height / 64.0;
}

QV_EXTERN_C QV_EXPORT double qv_opentype_advance(int32_t handle, const char* text,
                                                 int32_t pixel_size) {
    FT_Face f = face_of(handle);
    // The order matters: a size below 1 returns before size_ok and leaves no message, while one
    // above the limit gets there and sets it.
    if (!f || !text || !*text || pixel_size < 1 || !size_ok(pixel_size) || !set_size(f, pixel_size))
        return 0;
    // An infinite limit never stops the loop, so the whole text is measured.
    return advance_of(f, text, INFINITY);
}

// Unhinted, so the points are the font's own design scaled to the size.
QV_EXTERN_C QV_EXPORT qv_json_node* qv_opentype_outline(int32_t handle, const char* character,
                                                        int32_t pixel_size) {
    FT_Face f = face_of(handle);
    if (!f) {
        set_error("fonte invalida");
        return nullptr;
    }
    // An empty character or a size below 1 is not an error here: the caller gets an empty list,
    // not null.
    if (!character || !*character || pixel_size < 1) return qv_json_array();
    if (!size_ok(pixel_size)) return nullptr;
    // Tested before the size is set, because set_size would accept a bitmap font by picking one of
    // its strikes.
    if (!FT_IS_SCALABLE(f)) {
        set_error("glifo sem contorno (fonte bitmap?)");
        return nullptr;
    }
    auto s = reinterpret_cast<const unsigned char*>(character);
    uint32_t cp = next_code_point(s);
    // FT_LOAD_NO_BITMAP keeps a scalable font from answering with an embedded bitmap, which would
    // have no contours to walk.
    if (!set_size(f, pixel_size) ||
        FT_Load_Char(f, cp, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) {
        set_error("nao carregou o glifo");
        return nullptr;
    }
    if (f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
        set_error("glifo sem contorno (fonte bitmap?)");
        return nullptr;
    }
    outline_walk w{qv_json_array()};
    if (!w.result || FT_Outline_Decompose(&f->glyph->outline, &s_walk, &w) != 0) {
        // The contours built so far are held by the result, so releasing it is the whole cleanup
        // after a stopped walk.
        qv_json_release(w.result);
        set_error("sem memoria");
        return nullptr;
    }
    s_error[0] = '\0';
    return w.result;
}

QV_EXTERN_C QV_EXPORT qv_image* qv_opentype_render(int32_t handle, const char* text,
                                                   int32_t pixel_size, int32_t r, int32_t g,
                                                   int32_t b) {
    FT_Face f = face_of(handle);
    if (!f) {
        set_error("fonte invalida");
        return nullptr;
    }
    // Unlike the outline and advance calls, a size below 1 draws at 16 pixels. Null text is drawn
    // as empty text, giving an image 2 pixels wide.
    if (pixel_size < 1) pixel_size = 16;
    if (!text) text = "";
    if (!size_ok(pixel_size)) return nullptr;
    if (!set_size(f, pixel_size)) {
        set_error("tamanho invalido (%d)", pixel_size);
        return nullptr;
    }
    double asc = f->size->metrics.ascender / 64.0, desc = f->size->metrics.descender / 64.0;
    // A text wider than any image stops being measured there and is refused below.
    double w = std::ceil(advance_of(f, text, QV_IMAGE_MAX_SIDE)) + 2;
    // The descender is normally negative, so the difference is the full line height; the 2 leaves
    // a one-pixel margin on each side. An ascender of 15 and a descender of -4 give 21.
    double h = std::ceil(asc - desc) + 2;
    w = w >= 1 ? w : 1;
    h = h >= 1 ? h : 1;
    // Clamping to 1e9 keeps the conversion to an integer in range before the real limits are
    // checked. Only after this check are the plain int32 casts below valid.
    if (!qv_image_size_ok(static_cast<int64_t>(std::fmin(w, 1e9)),
                          static_cast<int64_t>(std::fmin(h, 1e9)), 4)) {
        set_error("imagem grande demais (%.0fx%.0f)", w, h);
        return nullptr;
    }
    qv_image* img = qv_image_new(static_cast<int32_t>(w), static_cast<int32_t>(h), 4);
    if (!img) {
        set_error("sem memoria");
        return nullptr;
    }
    int32_t W = static_cast<int32_t>(w), H = static_cast<int32_t>(h);
    uint8_t* px = qv_image_data(img);
    // Starts inside the left margin. The pen stays fractional across glyphs and only the drawing
    // position is truncated, so rounding does not build up along the text.
    double pen = 1;
    for (auto s = reinterpret_cast<const unsigned char*>(text); *s;) {
        uint32_t cp = next_code_point(s);
        if (FT_Load_Char(f, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot gs = f->glyph;
        const FT_Bitmap& bm = gs->bitmap;
        // bitmap_top is the distance from the baseline up to the first row. With an ascender of 15
        // and a bitmap_top of 12, the glyph starts at row 1 + 15 - 12 = 4.
        double left = std::trunc(pen + gs->bitmap_left), top = std::trunc(1 + asc - gs->bitmap_top);
        for (unsigned row = 0; row < bm.rows; ++row) {
            double y = top + row;
            // Glyphs can reach above the ascender, below the descender or left of the pen, so each
            // row and column is clipped to the image.
            if (y < 0 || y >= H) continue;
            for (unsigned col = 0; col < bm.width; ++col) {
                double x = left + col;
                if (x < 0 || x >= W) continue;
                uint8_t c = coverage(bm, col, row);
                // Uncovered pixels are left alone, so a glyph's empty box does not erase a
                // neighbour it overlaps.
                if (!c) continue;
                uint8_t* p = px + (static_cast<size_t>(y) * W + static_cast<size_t>(x)) * 4;
                // Only the low eight bits of each colour count: 256 becomes 0 and -1 becomes 255.
                p[0] = static_cast<uint8_t>(r & 0xff);
                p[1] = static_cast<uint8_t>(g & 0xff);
                p[2] = static_cast<uint8_t>(b & 0xff);
                p[3] = c;
            }
        }
        pen += gs->advance.x / 64.0;
    }
    s_error[0] = '\0';
    return img;
}

// Tries the folder named by the environment, then the program's own folder, then common system
// places, and returns null if none is readable. The result is a shared buffer that the next call
// rewrites.
QV_EXTERN_C QV_EXPORT const char* qv_opentype_default_font(void) {
    const char* appdir = std::getenv("QUOVIX_APPDIR");
    if (appdir && *appdir) {
        int n =
            std::snprintf(s_default_font, sizeof s_default_font, "%s/fonts/DejaVuSans.ttf", appdir);
        // snprintf returns the length it wanted, so a value at or above the buffer size means a
        // cut path, which is not tried.
        if (n > 0 && n < static_cast<int>(sizeof s_default_font) && readable(s_default_font))
            return s_default_font;
    }
    char exe[900];
    // readlink adds no terminating zero, so one byte is held back for it. Where the link does not
    // exist the result is -1 and this step is skipped.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = '\0';
        // Cuts the program's name off, so /opt/app/bin/tool leaves /opt/app/bin.
        if (char* slash = std::strrchr(exe, '/')) *slash = '\0';
        std::snprintf(s_default_font, sizeof s_default_font, "%s/fonts/DejaVuSans.ttf", exe);
        if (readable(s_default_font)) return s_default_font;
    }
    static const char* const candidates[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
        "C:/Windows/Fonts/arial.ttf",
    };
    for (const char* c : candidates)
        if (readable(c)) {
            std::snprintf(s_default_font, sizeof s_default_font, "%s", c);
            return s_default_font;
        }
    return nullptr;
}

QV_LIBRARY_EXPORTS(qv_opentype_get_library, k_desc)
