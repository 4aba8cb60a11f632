// Images: pixel buffers, the format registry by extension, and the named store.
#include "internal.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace {

// Keeps reference-counted pixel buffers, a table that maps a path's extension to load and save
// callbacks, and a named image store. qv_image_new builds an image with its buffer and stamps it
// with a version; write access stamps it anew, and the destroy callback frees both allocations.
// Loading and saving look the path up through find_format, so a format has to be registered before
// its extension works. The store owns one reference per slot and hands out borrowed pointers, by
// name or by a number counted from 1. Table and store are plain statics without a lock of their
// own.
void image_destroy(qv_object* object) {
    auto* img = reinterpret_cast<qv_image*>(object);
    std::free(img->data);
    std::free(img);
}

const qv_object_class s_image_class = {.name = "imagem", .destroy = image_destroy};

struct image_format {
    char extension[12];
    qv_image_load_fn load;
    qv_image_save_fn save;
};

// Limit on distinct extensions; a known one can still be replaced when the table is full.
constexpr int k_max_formats = 24;
image_format s_formats[k_max_formats];
int s_format_count;

struct image_slot {
    char name[64];
    qv_image* image;
};

image_slot s_store[QV_IMAGE_STORE_SLOTS];
int s_store_count;

// Versions of every image from one clock, so no two images (nor one image freed and another
// made at its address) ever show the same version.
std::atomic<uint64_t> s_version_clock{0};

// fetch_add returns the value before the addition, so the first version is 1 and 0 is left for
// qv_image_version on a null image.
void bump(qv_image* image) { image->version = s_version_clock.fetch_add(1) + 1; }

// Lower-cased text after the last '.', at most 11 characters; false when there is none.
bool path_extension(const char* path, char out[12]) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    // Both "photo" and "photo." count as having no extension.
    if (!dot || !dot[1]) return false;
    size_t i = 0;
    // Stops at 11 characters to leave room for the NUL. qv_image_register_format cuts the same
    // way, so a longer extension still matches its registered form.
    for (const char* p = dot + 1; *p && i < 11; ++p)
        out[i++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    out[i] = '\0';
    return true;
}

// Returns a pointer into s_formats, or null when the path has no extension or none registered
// matches it.
image_format* find_format(const char* path) {
    char ext[12];
    if (!path_extension(path, ext)) return nullptr;
    for (int i = 0; i < s_format_count; ++i)
        if (std::strcmp(s_formats[i].extension, ext) == 0) return &s_formats[i];
    return nullptr;
}

// Keeps at most 63 bytes plus the NUL; the cut falls on a character boundary, so a long name never
// ends in half a UTF-8 character.
void copy_name(char (&dst)[64], const char* src, size_t len) {
    len = qv::utf8_cut_length(src, len, sizeof dst - 1);
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

// Name without its extension: the text up to the last '.', unless that '.' comes first.
void stem_of(const char* name, char (&out)[64]) {
    copy_name(out, name, std::strlen(name));
    char* dot = std::strrchr(out, '.');
    // A leading dot belongs to the name: ".png" stays ".png", while "cat.v2.png" becomes "cat.v2".
    if (dot && dot != out) *dot = '\0';
}

}  // namespace

QV_API bool qv_image_size_ok(int64_t width, int64_t height, int64_t channels) {
    if (width <= 0 || height <= 0 || width > QV_IMAGE_MAX_SIDE || height > QV_IMAGE_MAX_SIDE)
        return false;
    if (channels != 1 && channels != 3 && channels != 4) return false;
    // Multiplied in 64 bits after the sides are known to be positive and bounded: 640 x 480 x 4
    // gives 1228800 bytes to hold against the limit.
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
               static_cast<uint64_t>(channels) <=
           QV_IMAGE_MAX_BYTES;
}

// The buffer starts zeroed, so a 4-channel image begins with alpha 0. Null means a refused size or
// no memory.
QV_API qv_image* qv_image_new(int32_t width, int32_t height, int32_t channels) {
    if (!qv_image_size_ok(width, height, channels)) return nullptr;
    auto* img = static_cast<qv_image*>(std::calloc(1, sizeof(qv_image)));
    if (!img) return nullptr;
    size_t bytes =
        static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
    img->data = static_cast<uint8_t*>(std::calloc(bytes, 1));
    if (!img->data) {
        // The object header is not set up yet, so the half-built image is freed directly instead
        // of being released.
        std::free(img);
        return nullptr;
    }
    qv_object_init(&img->header, &s_image_class);
    img->width = width;
    img->height = height;
    img->channels = channels;
    bump(img);
    return img;
}

QV_API void qv_image_retain(qv_image* image) { qv_object_retain(image ? &image->header : nullptr); }
QV_API void qv_image_release(qv_image* image) {
    qv_object_release(image ? &image->header : nullptr);
}

// Copies the pixels into a buffer of its own; the copy has its own version, not the one of the
// source.
QV_API qv_image* qv_image_clone(const qv_image* image) {
    if (!image) return nullptr;
    qv_image* c = qv_image_new(image->width, image->height, image->channels);
    if (c)
        std::memcpy(c->data, image->data,
                    static_cast<size_t>(image->width) * image->height * image->channels);
    return c;
}

QV_API int32_t qv_image_width(const qv_image* image) { return image ? image->width : 0; }
QV_API int32_t qv_image_height(const qv_image* image) { return image ? image->height : 0; }
QV_API int32_t qv_image_channels(const qv_image* image) { return image ? image->channels : 0; }
// Counts as a write even if the caller stores nothing. A pointer kept and written through later
// does not change the version again, so fetch it anew for each round of writes; for reading,
// qv_image_data_const leaves the version alone.
QV_API uint8_t* qv_image_data(qv_image* image) {
    if (!image) return nullptr;
    bump(image);  // the caller may write through it
    return image->data;
}
QV_API const uint8_t* qv_image_data_const(const qv_image* image) {
    return image ? image->data : nullptr;
}
QV_API uint64_t qv_image_version(const qv_image* image) { return image ? image->version : 0; }

QV_API bool qv_image_set_pixel(qv_image* image, int32_t x, int32_t y, uint8_t r, uint8_t g,
                               uint8_t b, uint8_t a) {
    if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height) return false;
    bump(image);
    // Rows are packed without padding: in an RGB image 100 wide, pixel (2, 1) starts at byte (1 *
    // 100 + 2) * 3 = 306.
    uint8_t* p = image->data + (static_cast<size_t>(y) * image->width + x) * image->channels;
    switch (image->channels) {
    // The weights add up to 1000, so white stays 255 and pure red gives 255 * 299 / 1000 = 76.
    // Alpha is dropped.
    case 1: p[0] = static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000); break;
    case 3:
        p[0] = r;
        p[1] = g;
        p[2] = b;
        break;
    default:
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
        break;
    }
    return true;
}

// Out pointers may be null. Grey is repeated in r, g and b, and an image without alpha reads as
// 255. False leaves the outputs untouched.
QV_API bool qv_image_get_pixel(const qv_image* image, int32_t x, int32_t y, uint8_t* r, uint8_t* g,
                               uint8_t* b, uint8_t* a) {
    if (!image || x < 0 || y < 0 || x >= image->width || y >= image->height) return false;
    const uint8_t* p = image->data + (static_cast<size_t>(y) * image->width + x) * image->channels;
    bool grey = image->channels == 1;
    if (r) *r = p[0];
    if (g) *g = grey ? p[0] : p[1];
    if (b) *b = grey ? p[0] : p[2];
    if (a) *a = image->channels == 4 ? p[3] : 255;
    return true;
}

// The value gets a reference of its own; the caller keeps the one it had.
QV_API qv_value qv_value_image(qv_image* image) {
    qv_image_retain(image);
    qv_value v{QV_IMAGE, {}};
    v.payload.image = image;
    return v;
}

// Borrowed: no reference is added.
QV_API qv_image* qv_value_as_image(qv_value value) {
    return value.kind == QV_IMAGE ? value.payload.image : nullptr;
}

// Takes the extension without its dot. A known extension has both callbacks replaced, so passing
// null for one of them removes that ability.
QV_API bool qv_image_register_format(const char* extension, qv_image_load_fn load,
                                     qv_image_save_fn save) {
    if (!extension || !*extension) return false;
    char ext[12];
    size_t i = 0;
    for (const char* p = extension; *p && i < 11; ++p)
        ext[i++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    ext[i] = '\0';
    for (int k = 0; k < s_format_count; ++k) {
        if (std::strcmp(s_formats[k].extension, ext) == 0) {
            s_formats[k].load = load;
            s_formats[k].save = save;
            return true;
        }
    }
    if (s_format_count == k_max_formats) return false;
    image_format& f = s_formats[s_format_count++];
    std::memcpy(f.extension, ext, sizeof ext);
    f.load = load;
    f.save = save;
    return true;
}

QV_API uint32_t qv_image_format_count(void) { return static_cast<uint32_t>(s_format_count); }

QV_API qv_image* qv_image_load(const char* path) {
    image_format* f = find_format(path);
    return f && f->load ? f->load(path) : nullptr;
}

QV_API bool qv_image_save(const qv_image* image, const char* path) {
    image_format* f = find_format(path);
    return f && f->save && f->save(image, path);
}

QV_API bool qv_image_can_load(const char* path) {
    image_format* f = find_format(path);
    return f && f->load;
}

QV_API bool qv_image_can_save(const char* path) {
    image_format* f = find_format(path);
    return f && f->save;
}

// Returns the slot number from 1, or 0 for a null image or a full store. Putting under a name
// already stored replaces the image and keeps its number.
QV_API int qv_image_store_put(const char* name, qv_image* image) {
    if (!image) return 0;
    if (!name || !*name) name = "imagem";
    char key[64];
    copy_name(key, name, std::strlen(name));
    for (int i = 0; i < s_store_count; ++i) {
        if (std::strcmp(s_store[i].name, key) == 0) {
            // Retain before release: when the same image is put again, releasing first could drop
            // its last reference.
            qv_image_retain(image);
            qv_image_release(s_store[i].image);
            s_store[i].image = image;
            return i + 1;
        }
    }
    if (s_store_count == QV_IMAGE_STORE_SLOTS) return 0;
    image_slot& slot = s_store[s_store_count++];
    std::memcpy(slot.name, key, sizeof key);
    qv_image_retain(image);
    slot.image = image;
    return s_store_count;
}

QV_API qv_image* qv_image_store_get(const char* name) {
    if (!name || !*name) return nullptr;
    for (int i = 0; i < s_store_count; ++i)
        if (std::strcmp(s_store[i].name, name) == 0) return s_store[i].image;
    // No exact match, so the folder and the extension are ignored: "img/cat.png" finds a slot
    // named "cat", "cat.png" or "cat.jpg". The lowest slot that matches wins.
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    char stem[64];
    stem_of(base, stem);
    for (int i = 0; i < s_store_count; ++i) {
        char slot_stem[64];
        stem_of(s_store[i].name, slot_stem);
        const char* n = s_store[i].name;
        if (std::strcmp(n, base) == 0 || std::strcmp(slot_stem, base) == 0 ||
            std::strcmp(n, stem) == 0 || std::strcmp(slot_stem, stem) == 0)
            return s_store[i].image;
    }
    return nullptr;
}

QV_API qv_image* qv_image_store_at(int number) {
    return number >= 1 && number <= s_store_count ? s_store[number - 1].image : nullptr;
}

QV_API int qv_image_store_count(void) { return s_store_count; }

QV_API const char* qv_image_store_name(int number) {
    return number >= 1 && number <= s_store_count ? s_store[number - 1].name : "";
}

// Gives up the store's references; numbers start again at 1 with the next put.
QV_API void qv_image_store_clear(void) {
    for (int i = 0; i < s_store_count; ++i) {
        qv_image_release(s_store[i].image);
        s_store[i] = image_slot{};
    }
    s_store_count = 0;
}
