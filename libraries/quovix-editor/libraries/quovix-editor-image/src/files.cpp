// Opening an image as the document or as a layer, and saving the flattened document, all
// through the host's image-format registry.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "img.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

using quovix::util::utf8_copy;

namespace {

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A transparent canvas-sized image holding the loaded pixels with alpha, top-left aligned.
qv_image* fit_to_canvas(const img_doc* doc, const qv_image* loaded) {
    qv_image* out = img::blank(doc->canvas_w, doc->canvas_h, 0, 0, 0, 0);
    if (!out) return nullptr;
    int32_t w = std::min(loaded->width, doc->canvas_w), h = std::min(loaded->height, doc->canvas_h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t r, g, b, a;
            if (qv_image_get_pixel(loaded, x, y, &r, &g, &b, &a) && a != 0)
                qv_image_set_pixel(out, x, y, r, g, b, a);
        }
    return out;
}

// A path for a message: at most 120 bytes, shortened in its middle, so the reason written
// after it stays whole.
using shown_path = quovix::util::cut_middle<120>;

// Says why `path`, a regular file, did not load: the missing library only when no loaded
// library reads its format, else its content.
void load_failure(ed_state* ed, const char* path) {
    if (!qv_image_can_load(path))
        img::status(ed, false, "Nao consegui carregar '%s' (falta a library do formato?)",
                    shown_path(path).text);
    else
        img::status(ed, false, "Nao consegui carregar: %s (arquivo invalido para o formato)",
                    shown_path(path).text);
}

// After a save the tab shows the file it was written to and takes its name, as opening
// that file names it. The layer that stood for the document's file follows the file too:
// the only layer (the file then holds just it), or the one opened from the former file.
// Layers added from other files keep their names.
void took_file(ed_tab* tab, const char* path) {
    img_doc* doc = &tab->image;
    const char* base = base_name(path);
    for (int32_t i = 0; i < doc->layer_count && i < ED_IMG_LAYERS && base[0]; ++i) {
        img_layer& layer = doc->layers[i];
        if (doc->layer_count > 1 && (!doc->path[0] || std::strcmp(layer.path, doc->path))) continue;
        utf8_copy(layer.path, sizeof layer.path, path);
        utf8_copy(layer.name, sizeof layer.name, base);
    }
    utf8_copy(doc->path, sizeof doc->path, path);
    if (base[0]) utf8_copy(tab->name, sizeof tab->name, base);
}

}  // namespace

QV_EXTERN_C void qv_editor_image_load_file(ed_state* ed, const char* path, int mode) {
    ed_tab* tab = img::current_tab(ed);
    if (!tab || !path) return;
    img_doc* doc = &tab->image;
    // A folder, a FIFO or a file that does not open is said as such, not as a missing format.
    const char* why = nullptr;
    if (!quovix::util::check_regular(path, &why)) {
        img::status(ed, false, "Nao consegui carregar: %s (%s)", shown_path(path).text, why);
        return;
    }
    qv_image* loaded = qv_image_load(path);
    if (!loaded) {
        load_failure(ed, path);
        return;
    }
    const char* base = base_name(path);
    if (mode < 0) {
        // An opened image becomes a 4-channel layer, so the eraser gives transparency.
        qv_image* rgba = img::to_rgba(loaded);
        if (!rgba) {
            qv_image_release(loaded);
            img::status(ed, false, "Nao consegui carregar: %s (memória insuficiente)",
                        shown_path(path).text);
            return;
        }
        if (rgba != loaded) qv_image_release(loaded);
        img::doc_new(doc, rgba->width, rgba->height);
        img_layer& layer = doc->layers[0];
        if (layer.image) qv_image_release(layer.image);
        layer.image = rgba;
        layer.kind = 0;
        layer.visible = 1;
        utf8_copy(layer.path, sizeof layer.path, path);
        utf8_copy(layer.name, sizeof layer.name, base);
        utf8_copy(doc->path, sizeof doc->path, path);
        utf8_copy(tab->name, sizeof tab->name, base);
        doc->zoom = 1;
        doc->pan_x = doc->pan_y = 0;
        tab->image_saved_revision = doc->revision;
        img::status(ed, true, "Imagem aberta: %s", shown_path(path).text);
        return;
    }
    if (doc->layer_count < 1) img::doc_new(doc, loaded->width, loaded->height);
    qv_image* fitted = fit_to_canvas(doc, loaded);
    qv_image_release(loaded);
    ++doc->revision;
    if (doc->layer_count >= ED_IMG_LAYERS) {
        if (fitted) qv_image_release(fitted);
        img::status(ed, false, "Limite de %d camadas atingido", ED_IMG_LAYERS);
        return;
    }
    if (!fitted) fitted = img::blank(doc->canvas_w, doc->canvas_h, 0, 0, 0, 0);
    img_layer& layer = doc->layers[doc->layer_count];
    std::memset(&layer, 0, sizeof layer);
    layer.image = fitted;
    layer.kind = mode == 1 ? 1 : 0;
    layer.visible = 1;
    utf8_copy(layer.name, sizeof layer.name, base[0] ? base : mode == 1 ? "Vetor" : "Raster");
    utf8_copy(layer.path, sizeof layer.path, path);
    ++doc->layer_count;
    doc->current = doc->layer_count - 1;
    img::status(ed, true, "%s '%s' como camada (%d)", mode == 1 ? "SVG" : "Imagem",
                quovix::util::cut_text<180>(base).text, doc->layer_count);
}

QV_EXTERN_C void qv_editor_image_save(ed_state* ed, const char* path) {
    ed_tab* tab = img::current_tab(ed);
    if (!tab) return;
    qv_editor_image_ensure(ed, tab);
    img_doc* doc = &tab->image;
    qv_image* out = img::blank(doc->canvas_w, doc->canvas_h, 255, 255, 255, 255);
    if (!out) {
        ed->status_ok = 0;
        return;
    }
    uint8_t* o = qv_image_data(out);
    for (int32_t i = 0; i < doc->layer_count && i < ED_IMG_LAYERS; ++i) {
        const img_layer& layer = doc->layers[i];
        if (!layer.visible || !layer.image) continue;
        int32_t w = std::min(layer.image->width, doc->canvas_w);
        int32_t h = std::min(layer.image->height, doc->canvas_h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t c[4];
                if (!qv_image_get_pixel(layer.image, x, y, &c[0], &c[1], &c[2], &c[3]) || !c[3])
                    continue;
                uint8_t* d = o + ((size_t)y * doc->canvas_w + x) * 4;
                for (int k = 0; k < 3; ++k)
                    d[k] = (uint8_t)((c[k] * c[3] + d[k] * (255 - c[3])) / 255);
                d[3] = 255;
            }
    }
    // The library hint only where no loaded library writes the format; any other failure
    // names the system's reason, as a failed project save does.
    errno = 0;
    if (!path || !qv_image_can_save(path)) {
        img::status(ed, false, "Falha ao salvar '%s' (carregue a library do formato)",
                    shown_path(path).text);
    } else if (qv_image_save(out, path)) {
        took_file(tab, path);
        tab->image_saved_revision = doc->revision;
        img::status(ed, true, "Imagem salva: %s", shown_path(path).text);
    } else {
        int error = errno;
        img::status(ed, false, "Falha ao salvar: %s (%s)", shown_path(path).text,
                    error ? std::strerror(error) : "o formato recusou a imagem");
    }
    qv_image_release(out);
}
