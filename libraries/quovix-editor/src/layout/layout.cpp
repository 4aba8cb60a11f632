// Block measuring and layout. Each layout measures the whole tree and stores the result in
// the block records; text widths come from a cache keyed by text and size, so only texts
// that changed reach the backend's font measuring.
#include "layout/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "quovix/util/utf8.h"
#include "user/user.h"

namespace {

// ------------------------------------------------------------------ text widths

constexpr int32_t k_cache_slots = 4096;
constexpr size_t k_cache_key = 96;

struct width_entry {
    uint32_t hash;
    float size;
    float width;
    char text[k_cache_key];
};

width_entry* s_widths;  // allocated at first use; a full slot is simply replaced
uint32_t s_epoch;       // one more whenever the widths are forgotten

// Hashes the text and its size, and gives the text's length on the way.
uint32_t hash_text(const char* text, float size, size_t* len) {
    uint32_t h = 2166136261u;
    const unsigned char* p = (const unsigned char*)text;
    for (; *p; ++p) h = (h ^ *p) * 16777619u;
    *len = (size_t)(p - (const unsigned char*)text);
    uint32_t bits;
    std::memcpy(&bits, &size, sizeof bits);
    return (h ^ bits) * 16777619u;
}

// Labels are a few bytes long and looked up thousands of times a layout: compared in place,
// without a library call.
bool same_text(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// ----------------------------------------------------------------- label parts

bool add_part(ed_block* b, int16_t input, const char* text, int32_t len) {
    if (b->part_count >= ED_LABEL_PARTS) return false;
    ed_label_part& p = b->parts[b->part_count++];
    p.input = input;
    p.len = (int16_t)(len > 32767 ? 32767 : len);
    p.text = text;
    p.px = p.pw = 0;
    return true;
}

// A text piece trimmed of spaces; nothing when only spaces remain.
void add_text(ed_block* b, const char* text, size_t len) {
    while (len > 0 && text[0] == ' ') ++text, --len;
    while (len > 0 && text[len - 1] == ' ') --len;
    if (len > 0) add_part(b, -1, text, (int32_t)len);
}

void add_cstr(ed_block* b, const char* text) { add_text(b, text, std::strlen(text)); }

const char* port_name(const qv_type_block* t, int32_t k) {
    if (!t || !t->in_ports || (uint32_t)k >= t->n_in) return nullptr;
    return t->in_ports[k].name;
}

void parts_from_template(ed_block* b, const char* tpl, int32_t n_in, const qv_type_block* t,
                         bool placed[ED_MAX_INPUTS]) {
    const char* piece = tpl;
    const char* p = tpl;
    while (*p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            add_text(b, piece, (size_t)(p - piece));
            int32_t k = p[1] - '1';
            if (k < n_in) {
                placed[k] = true;
                if (!slot_is_stack(t, k)) add_part(b, (int16_t)k, nullptr, 0);
            }
            p += 2;
            piece = p;
            continue;
        }
        ++p;
    }
    add_text(b, piece, (size_t)(p - piece));
}

void parts_from_user(ed_state* ed, ed_block* b, const char* uname, int32_t n_in) {
    const ed_user_block* ub = ed ? user_find(ed, uname) : nullptr;
    if (!ub) {
        add_cstr(b, uname);
        return;
    }
    bool has_name = false;
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS; ++p)
        if (ub->parts[p].kind == ED_PART_NAME) has_name = true;
    if (!has_name) add_cstr(b, ub->name);
    int32_t next_input = 0;
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS; ++p) {
        const ed_part& part = ub->parts[p];
        if (part.kind == ED_PART_NAME) {
            add_cstr(b, ub->name);
        } else if (part.kind == ED_PART_LABEL) {
            add_cstr(b, part.text);
        } else {
            if (next_input < n_in) add_part(b, (int16_t)next_input, nullptr, 0);
            ++next_input;
        }
    }
}

void label_parts(ed_state* ed, ed_block* b) {
    b->part_count = 0;
    const qv_type_block* t = b->type;
    if (!t) {
        // A type no loaded library provides: its name, then a socket for each block plugged
        // into it, so they stand beside the name and not over it.
        add_cstr(b, b->type_name);
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k)
            if (b->input[k] >= 0) add_part(b, (int16_t)k, nullptr, 0);
        return;
    }
    const char* name = t->type_name ? t->type_name : "";
    // Most blocks are not ports: the first letters spare them the comparisons.
    bool port = std::strncmp(name, "Port.", 5) == 0;
    if (port && std::strcmp(name + 5, "Define") == 0) {
        add_part(b, -1, "defina", 6);
        add_part(b, -2, nullptr, 0);
        return;
    }
    if (port && std::strcmp(name + 5, "In") == 0) {
        add_cstr(b, b->input_text[0][0] ? b->input_text[0] : "parâmetro");
        return;
    }
    int32_t n_in = input_count(t);
    bool placed[ED_MAX_INPUTS] = {};
    const ed_spec_row* spec = spec_of_type(t);
    if (spec && spec->label) {
        parts_from_template(b, spec->label, n_in, t, placed);
    } else if (std::strncmp(name, "User.", 5) == 0) {
        parts_from_user(ed, b, name + 5, n_in);
        // Inputs the user block's parts name are on the row already.
        for (int32_t p = 0; p < b->part_count; ++p)
            if (b->parts[p].input >= 0) placed[b->parts[p].input] = true;
    } else if (name[0]) {
        const char* dot = std::strrchr(name, '.');
        add_cstr(b, dot ? dot + 1 : name);
    } else {
        add_cstr(b, "?");
    }
    for (int32_t k = 0; k < n_in; ++k) {
        if (placed[k] || slot_is_stack(t, k)) continue;
        if (const char* pn = port_name(t, k)) add_cstr(b, pn);
        add_part(b, (int16_t)k, nullptr, 0);
    }
}

// ------------------------------------------------------------------- measuring

float piece_width(const char* text, int32_t len) {
    char buf[96];
    size_t n = quovix::util::utf8_cut_length(text, (size_t)len, 95);
    std::memcpy(buf, text, n);
    buf[n] = 0;
    return text_width_cached(buf, 12);
}

// Sum of the heights of a chain and its widest block (measured on the way).
void chain_size(ed_state* ed, ed_pool* pool, int32_t head, float* h, float* w) {
    *h = 0;
    *w = 0;
    for (int32_t i = head, n = 0; i >= 0 && i < pool->count && n < pool->count;
         i = pool->blocks[i].next, ++n) {
        measure(ed, pool, i);
        *h += pool->blocks[i].h;
        if (pool->blocks[i].w > *w) *w = pool->blocks[i].w;
    }
}

// The same sums over a chain measured already (measuring twice would double the work at
// every nesting level of stack slots).
void chain_measured(const ed_pool* pool, int32_t head, float* h, float* w) {
    *h = 0;
    *w = 0;
    for (int32_t i = head, n = 0; i >= 0 && i < pool->count && n < pool->count;
         i = pool->blocks[i].next, ++n) {
        *h += pool->blocks[i].h;
        if (pool->blocks[i].w > *w) *w = pool->blocks[i].w;
    }
}

struct socket_size {
    float w, h, row;
};

socket_size socket_of(ed_state* ed, ed_pool* pool, ed_block* b, int32_t k) {
    uint32_t flags = qv_type_block_input_flags(b->type, (uint32_t)k);
    int32_t child = b->input[k];
    bool code = flags & (QV_IN_BLOCK_CODE | QV_IN_STACK_CODE);
    if (child >= 0 && child < pool->count && pool->blocks[child].used) {
        const ed_block& c = pool->blocks[child];
        if (code) return {c.w + 8, c.h + 6, c.h + 14};
        return {c.w, c.h, c.h + 8};
    }
    if (code) return {(flags & QV_IN_BOOLEAN) ? 44.0f : 40.0f, 24, 32};
    if (flags & QV_IN_BOOLEAN) return {40, 20, 28};
    const char* text = slot_src(b, k);
    int32_t lines = text_lines(text);
    float widest = 0;
    char line[64];
    int32_t caret = slot_caret(ed, text);
    if (lines == 1 && std::strlen(text) <= 48) {
        widest = text_width_cached(text, 12);  // the one line, whole: no copy needed
    } else {
        for (int32_t l = 0; text_line_at(text, l, caret, line, sizeof line) >= 0; ++l) {
            float lw = text_width_cached(line, 12);
            if (lw > widest) widest = lw;
        }
    }
    float w = widest + 16 > 28 ? widest + 16 : 28;
    float h = text[0] ? 15.0f * (float)lines + 6 : 21.0f;
    if (h < 20) h = 20;
    return {w, h, h + 8};
}

}  // namespace

// ------------------------------------------------------------------ text widths

float text_width_face(const char* text, int32_t face, float size) {
    if (face == QV_FONT_REGULAR || !ed_widgets_bound()) return text_width_cached(text, size);
    return qv_graphics_measure_text_font(text, face, size);
}

float text_width_cached(const char* text, float size) {
    if (!text || !text[0] || !ed_widgets_bound()) return 0;
    size_t len = 0;
    uint32_t h = hash_text(text, size, &len);
    if (len >= k_cache_key) return qv_ed_w.text_width(text, size);
    if (!s_widths) {
        s_widths = (width_entry*)std::calloc(k_cache_slots, sizeof(width_entry));
        if (!s_widths) return qv_ed_w.text_width(text, size);
    }
    width_entry& e = s_widths[h & (k_cache_slots - 1)];
    if (e.text[0] && e.hash == h && e.size == size && same_text(e.text, text, len + 1))
        return e.width;
    e.hash = h;
    e.size = size;
    e.width = qv_ed_w.text_width(text, size);
    std::memcpy(e.text, text, len + 1);
    return e.width;
}

void text_width_forget(void) {
    ++s_epoch;
    if (s_widths) std::memset(s_widths, 0, k_cache_slots * sizeof(width_entry));
}

int32_t text_lines(const char* text) {
    int32_t n = 1;
    for (const char* p = text; p && *p; ++p) n += *p == '\n';
    return n;
}

bool text_line(const char* text, int32_t line, char* out, size_t size) {
    return text_line_at(text, line, -1, out, size) >= 0;
}

int32_t text_line_at(const char* text, int32_t line, int32_t caret, char* out, size_t size) {
    if (!text || !out || size < 64) return -1;
    const char* p = text;
    for (int32_t l = 0; l < line; ++l) {
        p = std::strchr(p, '\n');
        if (!p) return -1;
        ++p;
    }
    const char* nl = std::strchr(p, '\n');
    size_t len = nl ? (size_t)(nl - p) : std::strlen(p);
    if (len <= 48) {
        std::memcpy(out, p, len);
        out[len] = 0;
        return 0;
    }
    // The character that holds byte 48 starts the cut.
    size_t cut = 48;
    while (cut > 0 && ((unsigned char)p[cut] & 0xC0) == 0x80) --cut;
    int64_t at = caret - (int64_t)(p - text);
    if (at <= (int64_t)cut || at > (int64_t)len) {
        std::memcpy(out, p, cut);
        out[cut] = '=';
        out[cut + 1] = 0;
        return 0;
    }
    // A caret past the cut: the 48 bytes that end at it, so what was just typed shows.
    size_t end = (size_t)at, from = end - 48;
    while (from < end && ((unsigned char)p[from] & 0xC0) == 0x80) ++from;
    std::memcpy(out, p + from, end - from);
    size_t n = end - from;
    if (end < len) out[n++] = '=';
    out[n] = 0;
    return (int32_t)from;
}

int32_t slot_caret(const ed_state* ed, const char* text) {
    return ed && ed->slot_editing && text && ed->te.buffer == text ? ed->te.caret : -1;
}

// ---------------------------------------------------------------- the prototype

void proto_layout(ed_state* ed, ed_block* define, ed_proto_layout* out) {
    out->n = 0;
    const char* name = define->input_text[0][0] ? define->input_text[0] : "bloco";
    const ed_user_block* ub = ed ? user_find(ed, name) : nullptr;
    auto item = [&](const char* text, float x, float w, bool socket) {
        if (out->n >= 17) return;
        out->x[out->n] = x;
        out->w[out->n] = w;
        out->text[out->n] = text;
        out->socket[out->n] = socket;
        ++out->n;
    };
    if (!ub) {
        item(name, 8, text_width_cached(name, 12), false);
        return;
    }
    bool has_name = false;
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS; ++p)
        if (ub->parts[p].kind == ED_PART_NAME) has_name = true;
    float x = 8;
    if (!has_name) {
        float w = text_width_cached(ub->name, 12);
        item(ub->name, 8, w, false);
        x = w + 13;
    }
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS && out->n < 17; ++p) {
        const ed_part& part = ub->parts[p];
        int32_t before = out->n;
        if (part.kind == ED_PART_NAME) {
            item(ub->name, x, text_width_cached(ub->name, 12), false);
        } else if (part.kind == ED_PART_LABEL) {
            if (part.text[0]) item(part.text, x, text_width_cached(part.text, 12), false);
        } else {
            const char* text = part.text[0] ? part.text : "entrada";
            item(text, x, text_width_cached(text, 12) + 20, true);
        }
        if (out->n > before) x = out->x[out->n - 1] + out->w[out->n - 1] + 5;
    }
}

// ------------------------------------------------------------------- measuring

void measure(ed_state* ed, ed_pool* pool, int32_t index) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    ed_block* b = &pool->blocks[index];
    const qv_type_block* t = blk_type(ed, b);
    int32_t n_in = input_count(t);
    // Plugged blocks and chains first: their sizes make the sockets.
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
        if (b->input[k] < 0) continue;
        if (slot_is_stack(t, k)) {
            float h, w;
            chain_size(ed, pool, b->input[k], &h, &w);
        } else {
            measure(ed, pool, b->input[k]);
        }
    }
    label_parts(ed, b);

    int32_t shape = shape_of(t);
    float x0 = shape == ED_SHAPE_BOOLEAN ? 12.0f : 10.0f;
    float row = shape_is_value(shape) ? 24.0f : 36.0f;
    float x = x0;
    for (int32_t p = 0; p < b->part_count; ++p) {
        ed_label_part& part = b->parts[p];
        float w = 0;
        if (part.input == -1) {
            w = piece_width(part.text, part.len);
        } else if (part.input == -2) {
            ed_proto_layout proto;
            proto_layout(ed, b, &proto);
            w = proto.n > 0 ? proto.x[proto.n - 1] + proto.w[proto.n - 1] + 8 : 8;
            if (row < 38) row = 38;
        } else {
            socket_size s = socket_of(ed, pool, b, part.input);
            w = s.w;
            b->in_w[part.input] = s.w;
            b->in_h[part.input] = s.h;
            if (row < s.row) row = s.row;
        }
        part.px = x;
        part.pw = w;
        x += w + 5;
    }
    float width = b->part_count > 0 ? x - 5 + x0 : 2 * x0;
    b->top = shape == ED_SHAPE_HAT ? 18.0f : 0.0f;
    b->row_h = row;
    for (int32_t p = 0; p < b->part_count; ++p) {
        const ed_label_part& part = b->parts[p];
        if (part.input < 0) continue;
        b->in_x[part.input] = part.px;
        b->in_y[part.input] = (row - b->in_h[part.input]) / 2 + b->top;
    }
    float y = b->top + row;

    for (int32_t k = 0; k < n_in; ++k) {
        if (!slot_is_stack(t, k)) continue;
        b->in_x[k] = 10;
        b->in_y[k] = y;
        if (b->input[k] < 0) {
            b->in_w[k] = 132;
            b->in_h[k] = 38;
            y += 44;
            if (width < 152) width = 152;
        } else {
            float h, w;
            chain_measured(pool, b->input[k], &h, &w);
            b->in_h[k] = h + 12;
            b->in_w[k] = w + 12;
            y += b->in_h[k] + 6;
            if (width < b->in_w[k] + 20) width = b->in_w[k] + 20;
        }
    }

    int32_t mouths = shape_mouths(shape);
    for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) b->mouth_y[m] = b->mouth_h[m] = 0;
    float height = y;
    switch (shape) {
    case ED_SHAPE_COMMAND:
        if (width < 64) width = 64;
        break;
    case ED_SHAPE_HAT:
        if (width < 112) width = 112;
        break;
    case ED_SHAPE_REPORTER:
    case ED_SHAPE_BOOLEAN:
        if (width < row) width = row;
        break;
    default: {
        float my = row;
        for (int32_t m = 0; m < mouths; ++m) {
            float h = 0, w = 0;
            if (b->mouth[m] >= 0) chain_size(ed, pool, b->mouth[m], &h, &w);
            b->mouth_y[m] = my;
            b->mouth_h[m] = h < 22 ? 22 : h;
            my += b->mouth_h[m] + (m + 1 < mouths ? 26 : 0);
        }
        height = my + 22;
        if (width < 150) width = 150;
        break;
    }
    }
    b->preview_y = 0;
    if (t && t->on_draw) {
        b->preview_y = height;
        height += 64;
        if (width < 168) width = 168;
    }
    b->w = width;
    b->h = height;
}

// --------------------------------------------------------------------- placing

void place(ed_pool* pool, int32_t index, float x, float y) {
    if (!pool || index < 0 || index >= pool->count || !pool->blocks[index].used) return;
    ed_block* b = &pool->blocks[index];
    b->lx = x;
    b->ly = y;
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
        int32_t c = b->input[k];
        if (c < 0 || c >= pool->count) continue;
        uint32_t flags = b->type ? qv_type_block_input_flags(b->type, (uint32_t)k) : 0;
        if (flags & QV_IN_STACK_CODE) {
            float cy = y + b->in_y[k] + 6;
            for (int32_t i = c, n = 0; i >= 0 && i < pool->count && n < pool->count;
                 i = pool->blocks[i].next, ++n) {
                place(pool, i, x + b->in_x[k] + 6, cy);
                cy += pool->blocks[i].h;
            }
        } else if (flags & QV_IN_BLOCK_CODE) {
            place(pool, c, x + b->in_x[k] + 4, y + b->in_y[k] + 3);
        } else {
            place(pool, c, x + b->in_x[k], y + b->in_y[k]);
        }
    }
    for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) {
        float cy = y + b->mouth_y[m];
        for (int32_t i = b->mouth[m], n = 0; i >= 0 && i < pool->count && n < pool->count;
             i = pool->blocks[i].next, ++n) {
            place(pool, i, x + 16, cy);
            cy += pool->blocks[i].h;
        }
    }
}

// ------------------------------------------------------------------ layout

namespace {

// The roots of a pool's blocks, kept between layouts so a frame allocates nothing.
int32_t* s_roots;
int32_t s_roots_cap;

int32_t* root_scratch(int32_t count) {
    if (count <= s_roots_cap) return s_roots;
    int32_t cap = count < 1024 ? 1024 : count;
    auto* grown = (int32_t*)std::realloc(s_roots, sizeof(int32_t) * (size_t)cap);
    if (!grown) return nullptr;
    s_roots = grown;
    s_roots_cap = cap;
    return s_roots;
}

// ------------------------------------------------------------- unchanged pools
// An editor frame lays its tab out twice and most frames change nothing; a long stack is
// thousands of records that no longer fit the cache, so a layout that would write what the
// records already hold is skipped. The key sums everything layout reads: each used block's
// identity, type, position, links and texts, the user blocks behind calls and definitions,
// the top-level order and the text measuring in use. Blocks get new uids when copied or
// created, so a pool reusing an address never matches the records of the one before.

struct layout_memo {
    const ed_pool* pool;
    uint64_t key;
    uint64_t serial;  // which layout wrote the records, for caches of what it wrote
    // Each slot's extent with all it holds, made from the layout `ext_serial` wrote.
    float* ext;
    int32_t ext_count, ext_cap;
    uint64_t ext_serial;
};

constexpr int32_t k_memos = 16;
layout_memo s_memos[k_memos];
int32_t s_memo_next;
uint64_t s_serial;

layout_memo* memo_of(const ed_pool* pool) {
    for (layout_memo& m : s_memos)
        if (m.pool == pool) return &m;
    layout_memo* m = &s_memos[s_memo_next];
    s_memo_next = (s_memo_next + 1) % k_memos;
    // The extents' buffer passes to the pool that takes the memo.
    *m = {pool, 0, 0, m->ext, 0, m->ext_cap, 0};
    return m;
}

uint64_t mix_user(uint64_t h, ed_state* ed, const char* name) {
    const ed_user_block* ub = ed ? user_find(ed, name) : nullptr;
    if (!ub) return key_mix(h, 1);
    h = key_mix_text(h, ub->name, sizeof ub->name);
    h = key_mix(h, (uint64_t)ub->n_parts);
    for (int32_t p = 0; p < ub->n_parts && p < ED_USER_PARTS; ++p)
        h = key_mix_text(key_mix(h, (uint64_t)ub->parts[p].kind), ub->parts[p].text,
                         sizeof ub->parts[p].text);
    return h;
}

// 0 when the pool must be laid out whatever it holds: a block whose type is still to be
// looked up resolves only by laying it out.
uint64_t layout_key(ed_state* ed, const ed_pool* pool) {
    uint64_t h = key_mix(key_mix_ptr(0, ed), s_epoch);
    h = ed_widgets_bound() ? key_mix_ptr(h, reinterpret_cast<const void*>(qv_ed_w.text_width))
                           : key_mix(h, 1);
    h = key_mix(key_mix(h, (uint64_t)pool->count), (uint64_t)pool->tops_count);
    // a long input being typed into shows the part around the caret
    if (ed && ed->slot_editing) h = key_mix_ptr(key_mix(h, (uint64_t)ed->te.caret), ed->te.buffer);
    for (int32_t t = 0; t < pool->tops_count; ++t)
        h = key_mix(h, (uint64_t)(uint32_t)pool->tops[t]);
    for (int32_t i = 0; i < pool->count; ++i) {
        // Only the head of each record is read: identity, links and the first texts. Asked
        // for far ahead, as the work per record is small beside a wait on memory.
        constexpr int32_t k_ahead = 24;
        if (i + k_ahead < pool->count) {
            const char* ahead = reinterpret_cast<const char*>(&pool->blocks[i + k_ahead]);
            for (size_t o = 0; o < offsetof(ed_block, input_text) + 2 * ED_INPUT_TEXT; o += 64)
                __builtin_prefetch(ahead + o);
        }
        const ed_block& b = pool->blocks[i];
        if (!b.used) continue;
        const qv_type_block* t = b.type;
        if (!t) return 0;
        h = key_mix_ptr(key_mix(key_mix(h, (uint64_t)i), b.uid), t);
        h = key_mix_float(key_mix_float(h, b.x), b.y);
        h = key_mix(key_mix(h, (uint64_t)(uint32_t)b.next), b.dragging);
        for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) h = key_mix(h, (uint64_t)(uint32_t)b.mouth[m]);
        for (int32_t k = 0; k < ED_MAX_INPUTS; k += 2)
            h = key_mix(h, (uint64_t)(uint32_t)b.input[k] << 32 | (uint32_t)b.input[k + 1]);
        int32_t n_in = input_count(t);
        for (int32_t k = 0; k < n_in; ++k) h = key_mix_text(h, b.input_text[k], ED_INPUT_TEXT);
        const char* name = t->type_name ? t->type_name : "";
        if (name[0] == 'L' && std::strcmp(name, "Literal.Text") == 0)
            h = key_mix_text(h, b.literal, ED_LITERAL_TEXT);
        if (std::strncmp(name, "User.", 5) == 0)
            h = mix_user(h, ed, name + 5);
        else if (std::strcmp(name, "Port.Define") == 0)
            h = mix_user(h, ed, b.input_text[0][0] ? b.input_text[0] : "bloco");
    }
    return h ? h : 1;
}

}  // namespace

uint64_t layout_serial(const ed_pool* pool) {
    for (const layout_memo& m : s_memos)
        if (m.pool == pool) return m.serial;
    return 0;
}

namespace {

void grow_box(float* box, const float* by) {
    box[0] = std::min(box[0], by[0]), box[1] = std::min(box[1], by[1]);
    box[2] = std::max(box[2], by[2]), box[3] = std::max(box[3], by[3]);
}

// The extent of block i and of everything plugged or stacked in it, written for it and for
// each block inside; `budget` bounds the nesting walked as the pool's links allow it.
void extent_of(const ed_pool* pool, int32_t i, float* ext, int32_t budget) {
    const ed_block& b = pool->blocks[i];
    float* box = ext + 4 * (size_t)i;
    box[0] = b.lx, box[1] = b.ly, box[2] = b.lx + b.w, box[3] = b.ly + b.h;
    if (budget <= 0) return;
    auto chain = [&](int32_t c) {
        for (int32_t n = 0; c >= 0 && c < pool->count && n < pool->count && pool->blocks[c].used;
             c = pool->blocks[c].next, ++n) {
            extent_of(pool, c, ext, budget - 1);
            grow_box(box, ext + 4 * (size_t)c);
        }
    };
    for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) chain(b.input[k]);
    for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) chain(b.mouth[m]);
}

}  // namespace

const float* layout_extents(const ed_pool* pool, int32_t* count) {
    *count = 0;
    layout_memo* memo = nullptr;
    for (layout_memo& m : s_memos)
        if (m.pool == pool && m.serial) memo = &m;
    if (!memo) return nullptr;
    if (memo->ext_serial != memo->serial || memo->ext_count != pool->count) {
        if (pool->count > memo->ext_cap) {
            int32_t cap = pool->count < 256 ? 256 : pool->count;
            auto* grown = (float*)std::realloc(memo->ext, sizeof(float) * 4 * (size_t)cap);
            if (!grown) return nullptr;
            memo->ext = grown;
            memo->ext_cap = cap;
        }
        // A slot that no stack reaches keeps its own box.
        for (int32_t i = 0; i < pool->count; ++i) {
            const ed_block& b = pool->blocks[i];
            float* box = memo->ext + 4 * (size_t)i;
            box[0] = b.lx, box[1] = b.ly, box[2] = b.lx + b.w, box[3] = b.ly + b.h;
        }
        for (int32_t t = 0; t < pool->tops_count; ++t) {
            int32_t top = pool->tops[t];
            for (int32_t i = top, n = 0;
                 i >= 0 && i < pool->count && n < pool->count && pool->blocks[i].used;
                 i = pool->blocks[i].next, ++n)
                extent_of(pool, i, memo->ext, ED_TREE_DEPTH_MAX + 2);
        }
        memo->ext_serial = memo->serial;
        memo->ext_count = pool->count;
    }
    *count = memo->ext_count;
    return memo->ext;
}

void layout_tab(ed_state* ed, ed_pool* pool) {
    if (!pool) return;
    layout_memo* memo = memo_of(pool);
    uint64_t key = layout_key(ed, pool);
    if (key != 0 && memo->key == key) return;
    memo->key = key;
    memo->serial = ++s_serial;
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        int32_t top = pool->tops[t];
        if (top < 0 || top >= pool->count || !pool->blocks[top].used) continue;
        float x = pool->blocks[top].x, y = pool->blocks[top].y;
        for (int32_t i = top, n = 0; i >= 0 && i < pool->count && n < pool->count;
             i = pool->blocks[i].next, ++n) {
            blk_prefetch(pool, pool->blocks[i].next);
            measure(ed, pool, i);
            place(pool, i, x, y);
            y += pool->blocks[i].h;
        }
    }
    if (!ed || pool == &ed->flyout.pool) return;
    int32_t* roots = root_scratch(pool->count);
    if (roots) stack_roots(pool, roots);
    for (int32_t i = 0; i < pool->count; ++i) {
        blk_prefetch(pool, i + 2);
        ed_block& b = pool->blocks[i];
        if (!b.used) continue;
        int32_t root = roots ? roots[i] : stack_root(pool, i);
        const ed_block* r = root >= 0 && root < pool->count ? &pool->blocks[root] : &b;
        if (b.laid_out && !ed->reduce_motion && !b.dragging && root == b.last_root &&
            r->x == b.last_root_x && r->y == b.last_root_y && std::fabs(b.ly - b.last_y) > 0.5f) {
            float dx = 0, dy = 0;
            blk_slide_off(ed, &b, &dx, &dy);
            b.slide_dx = b.last_x + dx - b.lx;
            b.slide_dy = b.last_y + dy - b.ly;
            b.slide_start = ed->frame_ms ? ed->frame_ms : 1;
        }
        b.laid_out = 1;
        b.last_root = root;
        b.last_x = b.lx;
        b.last_y = b.ly;
        b.last_root_x = r->x;
        b.last_root_y = r->y;
    }
}

// ----------------------------------------------------------------- animations

float bezier_ease(float x1, float y1, float x2, float y2, float t) {
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    auto bez = [](float a, float b, float s) {
        float u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    float lo = 0, hi = 1;
    for (int i = 0; i < 24; ++i) {
        float mid = (lo + hi) / 2;
        if (bez(x1, x2, mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    return bez(y1, y2, (lo + hi) / 2);
}

void blk_slide_off(const ed_state* ed, const ed_block* b, float* dx, float* dy) {
    *dx = *dy = 0;
    if (!ed || !b || !b->slide_start || ed->reduce_motion) return;
    float elapsed = (float)(int32_t)(ed->frame_ms - b->slide_start);
    if (elapsed >= 280) return;
    float k = elapsed <= 0 ? 1 : 1 - bezier_ease(0.2f, 0, 0, 1, elapsed / 280);
    *dx = b->slide_dx * k;
    *dy = b->slide_dy * k;
}
