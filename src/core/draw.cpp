// Draw lists: the static pool of four lists and the commands appended to them.
#include "internal.h"
#include "quovix/draw.h"

#include <algorithm>
#include <cmath>

namespace {

// Callers get pointers into this array, and a list's place in it is also its index into s_in_use,
// s_held and s_held_count. Nothing here takes a lock, so the pool must be used from one thread at
// a time.
qv_renderable s_lists[QV_DRAW_POOL_SIZE];
bool s_in_use[QV_DRAW_POOL_SIZE];

// Images referenced by the image commands of each pooled list. They are kept apart from
// the commands, which the editor rewrites in place, so every reference is dropped exactly
// once when the list goes back to the pool.
qv_image* s_held[QV_DRAW_POOL_SIZE][QV_DRAW_MAX_COMMANDS];
uint32_t s_held_count[QV_DRAW_POOL_SIZE];

// Compares addresses, so null and lists built by the caller both give -1.
int pool_index(const qv_renderable* list) {
    for (int i = 0; i < QV_DRAW_POOL_SIZE; ++i)
        if (list == &s_lists[i]) return i;
    return -1;
}

// Image pointers in the commands are cleared first, then each held reference is released. An image
// drawn twice was retained twice and is released twice.
void drop_images(int index) {
    if (s_held_count[index] == 0) return;
    // A released list stays readable, so it must not point at images it no longer holds.
    qv_renderable& list = s_lists[index];
    // Callers can write to the list's count themselves, so it is capped before it is used to walk
    // the array.
    uint32_t n = std::min<uint32_t>(list.count, QV_DRAW_MAX_COMMANDS);
    for (uint32_t i = 0; i < n; ++i)
        if (list.cmds[i].kind == QV_DRAW_IMAGE) list.cmds[i].image = nullptr;
    for (uint32_t i = 0; i < s_held_count[index]; ++i) qv_image_release(s_held[index][i]);
    s_held_count[index] = 0;
}

// Lets a pooled list keep `image` alive until it is released; false when it cannot.
bool hold_image(qv_renderable* list, qv_image* image) {
    int index = pool_index(list);
    if (index < 0) return true;  // a list of the caller's own: the caller keeps its images
    // References are not given back when a caller lowers the list's count, so this table can fill
    // up before the command array does.
    if (s_held_count[index] >= QV_DRAW_MAX_COMMANDS) return false;
    qv_image_retain(image);
    s_held[index][s_held_count[index]++] = image;
    return true;
}

// Gives null for a null or full list, and the drawing functions then drop their command silently.
// The slot is zeroed because it may hold a command from earlier use, and callers fill in only the
// fields their kind needs.
qv_draw_cmd* append(qv_renderable* list, uint32_t kind) {
    if (!list || list->count >= QV_DRAW_MAX_COMMANDS) return nullptr;
    qv_draw_cmd* cmd = &list->cmds[list->count++];
    std::memset(cmd, 0, sizeof *cmd);
    cmd->kind = kind;
    return cmd;
}

void set_color(qv_draw_cmd* cmd, float r, float g, float b, float a) {
    cmd->color[0] = r;
    cmd->color[1] = g;
    cmd->color[2] = b;
    cmd->color[3] = a;
}

// The four numbers are not a box for every kind: a line keeps its end point in w and h, and a
// stroked circle keeps its line width in w.
qv_draw_cmd* append_box(qv_renderable* list, uint32_t kind, float x, float y, float w, float h) {
    qv_draw_cmd* cmd = append(list, kind);
    if (cmd) {
        cmd->x = x;
        cmd->y = y;
        cmd->w = w;
        cmd->h = h;
    }
    return cmd;
}

}  // namespace

QV_API qv_renderable* qv_renderable_acquire(void) {
    for (int i = 0; i < QV_DRAW_POOL_SIZE; ++i) {
        if (s_in_use[i]) continue;
        // A released list can still be appended to, which makes it hold images again; those are
        // dropped here. This has to come before count is reset, because drop_images walks the old
        // commands up to count.
        drop_images(i);
        s_in_use[i] = true;
        s_lists[i].count = 0;
        return &s_lists[i];
    }
    return nullptr;
}

// Leaves count and the commands as they are, so the list can still be read until it is acquired
// again. Lists from outside the pool are ignored.
QV_API void qv_renderable_release(qv_renderable* list) {
    int index = pool_index(list);
    if (index < 0) return;
    drop_images(index);
    s_in_use[index] = false;
}

QV_API void qv_renderable_release_all(void) {
    for (int i = 0; i < QV_DRAW_POOL_SIZE; ++i) {
        drop_images(i);
        s_in_use[i] = false;
    }
}

QV_API void qv_draw_clear(qv_renderable* list, float r, float g, float b, float a) {
    if (qv_draw_cmd* cmd = append(list, QV_DRAW_CLEAR)) set_color(cmd, r, g, b, a);
}

QV_API void qv_draw_fill_rect(qv_renderable* list, float x, float y, float w, float h, float r,
                              float g, float b, float a) {
    if (qv_draw_cmd* cmd = append_box(list, QV_DRAW_FILL_RECT, x, y, w, h))
        set_color(cmd, r, g, b, a);
}

QV_API void qv_draw_fill_rrect(qv_renderable* list, float x, float y, float w, float h,
                               float radius, float r, float g, float b, float a) {
    if (qv_draw_cmd* cmd = append_box(list, QV_DRAW_FILL_RRECT, x, y, w, h)) {
        cmd->param = radius;
        set_color(cmd, r, g, b, a);
    }
}

QV_API void qv_draw_fill_circle(qv_renderable* list, float cx, float cy, float radius, float r,
                                float g, float b, float a) {
    // x and y are the centre, not a corner, and the radius goes into param, leaving w and h at
    // zero.
    if (qv_draw_cmd* cmd = append_box(list, QV_DRAW_FILL_CIRCLE, cx, cy, 0, 0)) {
        cmd->param = radius;
        set_color(cmd, r, g, b, a);
    }
}

QV_API void qv_draw_stroke_line(qv_renderable* list, float x1, float y1, float x2, float y2,
                                float width, float r, float g, float b, float a) {
    // w and h take the end point in absolute coordinates, which is why qv_draw_merge_offset shifts
    // them for lines.
    if (qv_draw_cmd* cmd = append_box(list, QV_DRAW_LINE, x1, y1, x2, y2)) {
        cmd->param = width;
        set_color(cmd, r, g, b, a);
    }
}

QV_API void qv_draw_stroke_rect(qv_renderable* list, float x, float y, float w, float h,
                                float width, float r, float g, float b, float a) {
    if (qv_draw_cmd* cmd = append_box(list, QV_DRAW_STROKE_RECT, x, y, w, h)) {
        cmd->param = width;
        set_color(cmd, r, g, b, a);
    }
}

QV_API void qv_draw_stroke_circle(qv_renderable* list, float cx, float cy, float radius,
                                  float width, float r, float g, float b, float a) {
    // The radius sits in param as for a filled circle, so the line width goes into w. Merging
    // moves only x and y for this kind and leaves the width alone.
    if (qv_draw_cmd* cmd = append_box(list, QV_DRAW_STROKE_CIRCLE, cx, cy, width, 0)) {
        cmd->param = radius;
        set_color(cmd, r, g, b, a);
    }
}

QV_API void qv_draw_set_clip(qv_renderable* list, float x, float y, float w, float h) {
    append_box(list, QV_DRAW_SET_CLIP, x, y, w, h);
}

QV_API void qv_draw_clear_clip(qv_renderable* list) { append(list, QV_DRAW_CLEAR_CLIP); }

QV_API void qv_draw_text(qv_renderable* list, const char* text, float x, float y, float size,
                         float r, float g, float b, float a) {
    if (!text || !*text) return;
    qv_draw_cmd* cmd = append_box(list, QV_DRAW_TEXT, x, y, 0, 0);
    if (!cmd) return;
    // Looking one byte past the limit tells a text that just fits from one that must be cut,
    // without walking a long text to its end. cmd->text needs room for QV_DRAW_TEXT_MAX bytes and
    // the terminator.
    size_t n = qv::utf8_cut_length(text, strnlen(text, QV_DRAW_TEXT_MAX + 1), QV_DRAW_TEXT_MAX);
    std::memcpy(cmd->text, text, n);
    cmd->text[n] = '\0';
    cmd->size = size;
    set_color(cmd, r, g, b, a);
}

QV_API void qv_draw_text_font(qv_renderable* list, const char* text, int family, float x, float y,
                              float size, float r, float g, float b, float a) {
    uint32_t before = list ? list->count : 0;
    qv_draw_text(list, text, x, y, size, r, g, b, a);
    // qv_draw_text adds nothing for an empty text or a full list. Without this check the family
    // would then overwrite param of whatever command came before.
    if (list && list->count > before)
        list->cmds[list->count - 1].param = static_cast<float>(family);
}

QV_API void qv_draw_image(qv_renderable* list, qv_image* image, float x, float y, float w,
                          float h) {
    if (!image) return;
    qv_draw_cmd* cmd = append_box(list, QV_DRAW_IMAGE, x, y, w, h);
    if (!cmd) return;
    // The command is already in the list at this point, so a refused hold takes it off again. The
    // image pointer is set only once the reference is held.
    if (!hold_image(list, image)) {
        --list->count;
        return;
    }
    cmd->image = image;
}

QV_API void qv_draw_fill_poly(qv_renderable* list, const float* points, int count, float r, float g,
                              float b, float a) {
    // Fewer than three points enclose no area. Points beyond QV_DRAW_POLY_MAX are cut off in
    // qv_draw_poly_set.
    if (!points || count < 3) return;
    if (qv_draw_cmd* cmd = append(list, QV_DRAW_FILL_POLY)) {
        qv_draw_poly_set(cmd, points, count);
        set_color(cmd, r, g, b, a);
    }
}

// Stores the points, their number in param and their bounding box in x, y, w and h; kind and
// colour stay as they were. The points (2,3), (6,1), (4,8) give x 2, y 1, w 4, h 7.
QV_API void qv_draw_poly_set(qv_draw_cmd* cmd, const float* points, int count) {
    if (!cmd) return;
    int n = points ? std::clamp(count, 0, QV_DRAW_POLY_MAX) : 0;
    // memmove: callers may pass the command's own points back after transforming them.
    if (n > 0) std::memmove(cmd->points, points, sizeof(float) * 2 * static_cast<size_t>(n));
    cmd->param = static_cast<float>(n);
    if (n == 0) {
        cmd->x = cmd->y = cmd->w = cmd->h = 0;
        return;
    }
    float x0 = cmd->points[0], y0 = cmd->points[1], x1 = x0, y1 = y0;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, cmd->points[2 * i]);
        x1 = std::max(x1, cmd->points[2 * i]);
        y0 = std::min(y0, cmd->points[2 * i + 1]);
        y1 = std::max(y1, cmd->points[2 * i + 1]);
    }
    cmd->x = x0;
    cmd->y = y0;
    cmd->w = x1 - x0;
    cmd->h = y1 - y0;
}

QV_API int qv_draw_poly_get(const qv_draw_cmd* cmd, float* points) {
    if (!cmd) return 0;
    float p = cmd->param;
    // param is a float that others may have written. The test is false for NaN, zero and negative
    // values, and the cap is applied before the cast, so a huge value cannot overflow the int.
    int n = p >= 1 ? static_cast<int>(std::min(p, static_cast<float>(QV_DRAW_POLY_MAX))) : 0;
    // A null points just asks for the number. Otherwise the buffer must have room for that many
    // pairs, at most QV_DRAW_POLY_MAX of them.
    if (points && n > 0)
        std::memcpy(points, cmd->points, sizeof(float) * 2 * static_cast<size_t>(n));
    return n;
}

// Appends copies of the source's commands, moved by dx and dy, until the destination is full. Clip
// rectangles move along with the shapes.
QV_API void qv_draw_merge_offset(qv_renderable* destination, const qv_renderable* source, float dx,
                                 float dy) {
    if (!destination || !source) return;
    // Counted once, so merging a list into itself copies its commands once.
    uint32_t n = std::min<uint32_t>(source->count, QV_DRAW_MAX_COMMANDS);
    for (uint32_t i = 0; i < n && destination->count < QV_DRAW_MAX_COMMANDS; ++i) {
        const qv_draw_cmd& src = source->cmds[i];
        // The destination takes its own reference, so a pooled one can outlive the source. If it
        // cannot, only this image is skipped, before a slot is used up.
        if (src.kind == QV_DRAW_IMAGE && src.image && !hold_image(destination, src.image)) continue;
        qv_draw_cmd& cmd = destination->cmds[destination->count++];
        cmd = src;
        switch (src.kind) {
        case QV_DRAW_CLEAR:
        case QV_DRAW_CLEAR_CLIP: break;
        case QV_DRAW_LINE:
            cmd.x += dx;
            cmd.y += dy;
            // The end point moves as well: (0,0) to (10,5) shifted by (100,20) becomes (100,20) to
            // (110,25).
            cmd.w += dx;
            cmd.h += dy;
            break;
        case QV_DRAW_FILL_POLY: {
            float pts[QV_DRAW_POLY_MAX * 2];
            int count = qv_draw_poly_get(&cmd, pts);
            for (int k = 0; k < count; ++k) {
                pts[2 * k] += dx;
                pts[2 * k + 1] += dy;
            }
            // Writing the points back also recomputes the bounding box, keeping the two in step.
            qv_draw_poly_set(&cmd, pts, count);
            break;
        }
        default:
            // Relies on QV_DRAW_FILL_POLY being the highest kind known here; anything above it is
            // copied without being moved.
            if (src.kind <= QV_DRAW_FILL_POLY) {
                cmd.x += dx;
                cmd.y += dy;
            }
            break;
        }
    }
}

// An estimate that reads no font: 0.55 of the size for each code point. UTF-8 continuation bytes
// (10xxxxxx) are not counted, so "né!" is four bytes but three points, and at size 20 it measures
// 33.
QV_API float qv_measure_text(const char* text, float size) {
    if (!text) return 0;
    size_t points = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if ((*p & 0xC0) != 0x80) ++points;
    return static_cast<float>(static_cast<double>(size) * 0.55 * static_cast<double>(points));
}
