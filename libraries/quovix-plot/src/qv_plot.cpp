// Plots: one process-wide figure that blocks fill with line, scatter, bar and histogram
// series, named series that grow over time, and the blocks that render or save it.
#include "plot_internal.h"

#include "quovix/json.h"
#include "quovix/tensor.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace qvplot {
namespace {

// The one figure that blocks and exported functions share. It owns the series array and, through
// free_series, the buffers of each series. Fields not named here start at zero, so the first
// add_series allocates the array.
plot_figure s_fig = {.width = 480, .height = 320};

// Values gathered under a name by eval_push. They live apart from the figure, so a new figure
// leaves them alone and only plot_deinit frees them.
struct named_series {
    char name[64];
    float* values;
    int32_t count;
    int32_t capacity;
};

// The table grows by realloc, so a named_series pointer is good only until named_or_new adds
// another name.
named_series* s_named;
int32_t s_named_count;

struct palette_entry {
    const char* name;
    uint32_t color;
};

// Colours are 0xRRGGBB, the same number color_of gets from "#1f77b4". The order is also the order
// of automatic colours, and the 10 must match the modulus in color_of. "preto" and "branco" are
// handled there, outside the table, so they are never picked automatically.
const palette_entry s_palette[10] = {
    {"azul", 0x1f77b4},  {"laranja", 0xff7f0e}, {"verde", 0x2ca02c}, {"vermelho", 0xd62728},
    {"roxo", 0x9467bd},  {"marrom", 0x8c564b},  {"rosa", 0xe377c2},  {"cinza", 0x7f7f7f},
    {"oliva", 0xbcbd22}, {"ciano", 0x17becf},
};

// Series counts stay far below INT32_MAX so that byte sizes never overflow.
constexpr int32_t k_max_values = 1 << 28;

// Takes 64 bits so that the clamp comes before the narrowing: 4294967396 gives 4096, where a plain
// cast to 32 bits would give 100.
int32_t clamp_side(int64_t n) { return n < 64 ? 64 : n > 4096 ? 4096 : static_cast<int32_t>(n); }

void free_series(plot_series& s) {
    std::free(s.xs);
    std::free(s.ys);
    // names has exactly count entries, so count must still be the value it was allocated for.
    // Entries may be null, which free accepts.
    if (s.names)
        for (int32_t i = 0; i < s.count; ++i) std::free(s.names[i]);
    std::free(s.names);
    // Zeroing drops the freed pointers, so the slot can be reused or freed again without harm.
    s = plot_series{};
}

void reset_figure(int64_t width, int64_t height) {
    // Frees the contents of the series but keeps the array and its capacity for the next figure.
    // Pointers returned by add_series are dead after this.
    for (int32_t i = 0; i < s_fig.count; ++i) free_series(s_fig.series[i]);
    s_fig.count = 0;
    s_fig.title[0] = s_fig.xlabel[0] = s_fig.ylabel[0] = '\0';
    // Clearing the two limit flags is enough to make the axes automatic again; the old xmin to
    // ymax values stay behind unused.
    s_fig.legend = s_fig.grid = s_fig.xlim_set = s_fig.ylim_set = 0;
    s_fig.palette_next = 0;
    s_fig.width = clamp_side(width);
    s_fig.height = clamp_side(height);
}

named_series* find_named(const char* name) {
    // The key is cut by the same utf8_copy and to the same size as the stored name. Without that a
    // name over 63 bytes would never match its own entry, and each push would add a new one. Names
    // that are equal after the cut share a series.
    char key[64];
    quovix::util::utf8_copy(key, sizeof key, name);
    for (int32_t i = 0; i < s_named_count; ++i)
        if (std::strcmp(s_named[i].name, key) == 0) return &s_named[i];
    return nullptr;
}

named_series* named_or_new(const char* name) {
    if (named_series* s = find_named(name)) return s;
    // realloc goes into a separate pointer so that a failure leaves the old table intact and still
    // owned by s_named.
    auto* grown = static_cast<named_series*>(
        std::realloc(s_named, sizeof(named_series) * static_cast<size_t>(s_named_count + 1)));
    if (!grown) return nullptr;
    s_named = grown;
    named_series& s = s_named[s_named_count++];
    // The new slot holds whatever realloc left there; it must be zeroed before eval_push reads its
    // count, capacity and values.
    s = named_series{};
    quovix::util::utf8_copy(s.name, sizeof s.name, name);
    return &s;
}

// ------------------------------------------------------------------- numbers from values

bool push_json_array(const qv_json_node* array, float_array& out) {
    uint32_t n = qv_json_array_length(array);
    for (uint32_t i = 0; i < n; ++i) {
        qv_json_node* item = qv_json_array_get(array, i);
        // Strings in the list count as numbers too: "2.5" gives 2.5, and one with no number at its
        // start gives 0. The conversion is done before the item is released, since the string
        // belongs to it.
        double x = qv_json_kind(item) == QV_JSON_STRING
                       ? std::strtod(qv_json_as_string(item), nullptr)
                       : qv_json_as_number(item, 0);
        qv_json_release(item);
        if (!float_array_push(out, static_cast<float>(x))) return false;
    }
    return true;
}

// Every run that strtod reads as a number, starting at a digit, a sign or a point.
bool scan_numbers(const char* text, float_array& out) {
    for (const char* p = text; *p;) {
        char c = *p;
        // Text between numbers is skipped byte by byte, so "a1, b2" gives 1 and 2, and "3-4" gives
        // 3 and -4. The cast keeps isdigit defined for the bytes of accented letters.
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            ++p;
            continue;
        }
        char* end;
        double x = std::strtod(p, &end);
        // strtod read nothing, as for a lone "-" or "."; stepping over that character keeps the
        // loop moving.
        if (end == p) {
            ++p;
            continue;
        }
        if (!float_array_push(out, static_cast<float>(x))) return false;
        p = end;
    }
    return true;
}

// ------------------------------------------------------------------------ saving

// The format savers write wherever they are told; the figure goes first to a private
// folder and only a complete file reaches the user's path, through the atomic writer.
// False with *why: the system's reason when the user's path could not be written, else the
// question of the format's library.
bool save_image(const qv_image* image, const char* path, const char** why) {
    *why = "o formato da extensão está carregado?";
    // The dot is searched only after the last slash, so "v1.0/figura" has no extension and is
    // refused instead of taking ".0/figura".
    const char* slash = std::strrchr(path, '/');
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    // The extension is copied into the temporary name, so the saver sees the same one as in the
    // user's path. With at most 12 bytes of it, the longest name is 511 + 7 + 12 bytes and the
    // NUL, which fits temp.
    if (!dot || std::strlen(dot) > 12) return false;
    const char* tmp = std::getenv("TMPDIR");
    char dir[512];
    // An empty TMPDIR counts as unset. A folder name that would be cut short is refused before
    // mkdtemp, which replaces the X's in dir itself. Returning here leaves nothing to clean up.
    if (std::snprintf(dir, sizeof dir, "%s/quovix-plot-XXXXXX", tmp && *tmp ? tmp : "/tmp") >=
            static_cast<int>(sizeof dir) ||
        !::mkdtemp(dir))
        return false;
    char temp[540];
    std::snprintf(temp, sizeof temp, "%s/figura%s", dir, dot);
    bool ok = false;
    if (qv_image_save(image, temp)) {
        size_t size = 0;
        // The read is capped at 1 MiB above QV_IMAGE_MAX_BYTES. If it fails, *why keeps the
        // question about the format.
        if (char* data = quovix::util::read_regular_file(
                temp, static_cast<int64_t>(QV_IMAGE_MAX_BYTES) + (1 << 20), &size)) {
            ok = quovix::util::write_file_atomic(path, data, size, ".grafico-") ==
                 quovix::util::write_status::ok;
            // errno is read before free and the clean-up calls, which could change it.
            if (!ok) *why = quovix::util::open_failure(path, errno);
            std::free(data);
        }
    }
    ::unlink(temp);
    ::rmdir(dir);
    return ok;
}

// -------------------------------------------------------------------------- blocks

void eval_figure(qv_block* b, qv_rt* rt) {
    reset_figure(qv_block_input_integer(b, rt, 0, 480), qv_block_input_integer(b, rt, 1, 320));
    b->dirty = 0;
}

bool input_numbers(qv_block* b, qv_rt* rt, uint32_t index, float_array& out) {
    // Appends to out, which may hold part of the values even when the result is false. Callers
    // therefore free the array on both outcomes.
    return numbers_from_value(rt, qv_block_get_input(b, rt, index), out);
}

void eval_line(qv_block* b, qv_rt* rt) {
    float_array ys;
    // A null xs makes add_series number the points from 1. The values are copied there, so ys is
    // freed here whether or not the series was added.
    if (input_numbers(b, rt, 0, ys))
        add_series(PLOT_LINE, nullptr, ys.data, ys.count, qv_block_input_text(b, rt, 1),
                   qv_block_input_text(b, rt, 2));
    float_array_free(ys);
    b->dirty = 0;
}

void xy_series(qv_block* b, qv_rt* rt, int32_t kind) {
    float_array xs, ys;
    if (input_numbers(b, rt, 0, xs) && input_numbers(b, rt, 1, ys)) {
        // Points are paired by index, so unequal counts are reported and no series is added: "1,
        // 2, 3" with "1, 4" gives the message with 3 and 2.
        if (xs.count != ys.count)
            quovix_set_error(rt, "o x tem %d números e o y tem %d", xs.count, ys.count);
        else
            add_series(kind, xs.data, ys.data, ys.count, qv_block_input_text(b, rt, 2),
                       qv_block_input_text(b, rt, 3));
    }
    float_array_free(xs);
    float_array_free(ys);
    b->dirty = 0;
}

void eval_line_xy(qv_block* b, qv_rt* rt) { xy_series(b, rt, PLOT_LINE); }
void eval_scatter(qv_block* b, qv_rt* rt) { xy_series(b, rt, PLOT_SCATTER); }

// Copies the text from start up to but not including end, without outer spaces. All-space text
// gives "", not null; null means malloc failed. The caller frees the copy.
char* trimmed_copy(const char* start, const char* end) {
    while (start < end && std::isspace(static_cast<unsigned char>(*start))) ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    auto* s = static_cast<char*>(std::malloc(static_cast<size_t>(end - start) + 1));
    if (s) {
        std::memcpy(s, start, static_cast<size_t>(end - start));
        s[end - start] = '\0';
    }
    return s;
}

// Bar names from a JSON list (the text of each element) or a text split at commas.
char** bar_names(qv_value value, int32_t n) {
    if (value.kind == QV_NONE || n <= 0) return nullptr;
    // The text form serves two purposes: an empty one means no names at all, and the comma branch
    // below splits it.
    char* text = qv_value_to_string(value);
    if (!text || !*text) {
        std::free(text);
        return nullptr;
    }
    // calloc leaves every entry null, so bars beyond the last name simply have none. Names beyond
    // n are ignored in both branches.
    auto** names = static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
    qv_json_node* json = qv_value_as_json(value);
    if (names && qv_json_kind(json) == QV_JSON_ARRAY) {
        uint32_t m = qv_json_array_length(json);
        for (uint32_t i = 0; i < m && i < static_cast<uint32_t>(n); ++i) {
            qv_json_node* item = qv_json_array_get(json, i);
            qv_value v = qv_value_json(item);
            names[i] = qv_value_to_string(v);
            qv_value_free(&v);
            qv_json_release(item);
        }
    } else if (names) {
        const char* p = text;
        // For n = 3, "a, b, c" gives "a", "b" and "c", while "a,,c" keeps its empty middle name so
        // that later names stay with their bars. p turns null after the last piece and ends the
        // loop.
        for (int32_t i = 0; i < n && p; ++i) {
            const char* comma = std::strchr(p, ',');
            const char* end = comma ? comma : p + std::strlen(p);
            names[i] = trimmed_copy(p, end);
            p = comma ? comma + 1 : nullptr;
        }
    }
    std::free(text);
    return names;
}

void eval_bar(qv_block* b, qv_rt* rt) {
    float_array ys;
    if (input_numbers(b, rt, 0, ys)) {
        plot_series* s =
            add_series(PLOT_BAR, nullptr, ys.data, ys.count, qv_block_input_text(b, rt, 2), "");
        // The names are attached after the series exists and sized by its count, which free_series
        // relies on. s points into the figure's array, so no other series may be added before this
        // line.
        if (s) s->names = bar_names(qv_block_get_input(b, rt, 1), s->count);
    }
    float_array_free(ys);
    b->dirty = 0;
}

void eval_hist(qv_block* b, qv_rt* rt) {
    int64_t bins = qv_block_input_integer(b, rt, 1, 10);
    // 1000 is also the size of counts below and of the tally in histogram; the three must change
    // together.
    bins = bins < 1 ? 1 : bins > 1000 ? 1000 : bins;
    float_array values;
    float counts[1000];
    double lo, width;
    // An empty input, or one without a finite number, adds no series and reports no error.
    if (input_numbers(b, rt, 0, values) && values.count > 0 &&
        histogram(values.data, values.count, static_cast<int32_t>(bins), counts, &lo, &width)) {
        plot_series* s = add_series(PLOT_BAR, nullptr, counts, static_cast<int32_t>(bins),
                                    qv_block_input_text(b, rt, 2), "");
        // The bars stand at x = 1, 2, 3 and so on, so the value ranges show only through these
        // names. If calloc fails, the bars stay unnamed.
        if (s)
            s->names = static_cast<char**>(std::calloc(static_cast<size_t>(bins), sizeof(char*)));
        for (int32_t i = 0; s && s->names && i < bins; ++i) {
            char text[32];
            // Each bar is named after the middle of its bin. Values from 0 to 10 in 5 bins give lo
            // = 0 and width = 2, hence "1", "3", "5", "7" and "9".
            std::snprintf(text, sizeof text, "%.3g", lo + (i + 0.5) * width);
            s->names[i] = strdup(text);
        }
    }
    float_array_free(values);
    b->dirty = 0;
}

void eval_title(qv_block* b, qv_rt* rt) {
    quovix::util::utf8_copy(s_fig.title, sizeof s_fig.title, qv_block_input_text(b, rt, 0));
    b->dirty = 0;
}

void eval_xlabel(qv_block* b, qv_rt* rt) {
    quovix::util::utf8_copy(s_fig.xlabel, sizeof s_fig.xlabel, qv_block_input_text(b, rt, 0));
    b->dirty = 0;
}

void eval_ylabel(qv_block* b, qv_rt* rt) {
    quovix::util::utf8_copy(s_fig.ylabel, sizeof s_fig.ylabel, qv_block_input_text(b, rt, 0));
    b->dirty = 0;
}

void eval_legend(qv_block* b, qv_rt*) {
    s_fig.legend = 1;
    b->dirty = 0;
}

void eval_grid(qv_block* b, qv_rt*) {
    s_fig.grid = 1;
    b->dirty = 0;
}

// Limits whose span is not a finite positive number are refused: the axis stays automatic.
bool read_limits(qv_block* b, qv_rt* rt, double* lo, double* hi) {
    *lo = qv_block_input_number(b, rt, 0, 0);
    *hi = qv_block_input_number(b, rt, 1, 1);
    // The comparison also refuses NaN, and isfinite refuses a span that overflows, such as -1e308
    // to 1e308. The numbers are stored even when refused, but the callers then leave the flag at
    // 0.
    return *hi > *lo && std::isfinite(*hi - *lo);
}

void eval_xlim(qv_block* b, qv_rt* rt) {
    // A refused pair also switches off limits set earlier. eval_ylim works the same way.
    s_fig.xlim_set = read_limits(b, rt, &s_fig.xmin, &s_fig.xmax);
    b->dirty = 0;
}

void eval_ylim(qv_block* b, qv_rt* rt) {
    s_fig.ylim_set = read_limits(b, rt, &s_fig.ymin, &s_fig.ymax);
    b->dirty = 0;
}

void eval_push(qv_block* b, qv_rt* rt) {
    float_array values;
    named_series* s = nullptr;
    // The series is created even when the input holds no numbers; it then exists with length 0.
    if (input_numbers(b, rt, 0, values)) s = named_or_new(qv_block_input_text(b, rt, 1));
    for (int32_t i = 0; s && i < values.count; ++i) {
        if (s->count == s->capacity) {
            // Capacity goes 256, 512, 1024 and so on up to k_max_values, which is itself a power
            // of two. The next doubling is refused, and the values already stored are kept.
            int32_t cap = s->capacity ? s->capacity * 2 : 256;
            void* grown = cap <= k_max_values
                              ? std::realloc(s->values, sizeof(float) * static_cast<size_t>(cap))
                              : nullptr;
            if (!grown) break;  // the rest is dropped
            s->values = static_cast<float*>(grown);
            s->capacity = cap;
        }
        s->values[s->count++] = values.data[i];
    }
    float_array_free(values);
    b->dirty = 0;
}

void eval_series_plot(qv_block* b, qv_rt* rt) {
    const char* name = qv_block_input_text(b, rt, 0);
    named_series* s = find_named(name);
    // An unknown or empty series draws nothing and is no error. add_series copies the values, so
    // later pushes do not change a line already in the figure.
    if (s && s->count > 0)
        add_series(PLOT_LINE, nullptr, s->values, s->count, qv_block_input_text(b, rt, 1), s->name);
    b->dirty = 0;
}

void eval_series_clear(qv_block* b, qv_rt* rt) {
    // Only the count is reset; the name and the buffer stay for the next pushes.
    if (named_series* s = find_named(qv_block_input_text(b, rt, 0))) s->count = 0;
    b->dirty = 0;
}

void eval_series_len(qv_block* b, qv_rt* rt) {
    named_series* s = find_named(qv_block_input_text(b, rt, 0));
    qv_block_set_output(b, 0, qv_value_integer(s ? s->count : 0));
    b->dirty = 0;
}

// A failed drawing clears the output, so no stale figure passes for the current one.
void eval_image(qv_block* b, qv_rt* rt) {
    char error[256];
    qv_image* image = render(s_fig, error, sizeof error);
    if (image) {
        qv_block_set_output(b, 0, qv_value_image(image));
        // render hands over a reference of its own, so it is given back here once the output has
        // been set.
        qv_image_release(image);
    } else {
        qv_block_set_output(b, 0, qv_value_none());
        quovix_set_error(rt, "%s", error);
    }
    b->dirty = 0;
}

void eval_save(qv_block* b, qv_rt* rt) {
    const char* path = qv_block_input_text(b, rt, 0);
    char resolved[4096];
    // The path is resolved before anything is drawn, so one that is too long costs no rendering.
    // Later messages show the path as the user wrote it, while the file goes to the resolved one.
    if (!qv_path_resolve(path, resolved, sizeof resolved)) {
        // the message names the start of the path: the whole would not fit the error text
        int shown = static_cast<int>(quovix::util::utf8_cut_length(path, std::strlen(path), 300));
        quovix_set_error(rt, "não gravou '%.*s' (caminho longo demais)", shown, path);
        b->dirty = 0;
        return;
    }
    char error[256];
    qv_image* image = render(s_fig, error, sizeof error);
    if (!image)
        quovix_set_error(rt, "não gravou '%s' (%s)", path, error);
    else if (const char* why; !save_image(image, resolved, &why))
        quovix_set_error(rt, "não gravou '%s' (%s)", path, why);
    qv_image_release(image);
    b->dirty = 0;
}

// ---------------------------------------------------------------------------- table

const qv_port_desc s_ii[] = {{"a", QV_INTEGER}, {"b", QV_INTEGER}};
const qv_port_desc s_att[] = {{"a", QV_NONE}, {"b", QV_TEXT}, {"c", QV_TEXT}};
// In the x, y blocks input 0 is x and input 1 is y, although their labels show %2 before %1. The
// eval functions go by the port index, not by the order in the label.
const qv_port_desc s_aatt[] = {{"a", QV_NONE}, {"b", QV_NONE}, {"c", QV_TEXT}, {"d", QV_TEXT}};
const qv_port_desc s_aat[] = {{"a", QV_NONE}, {"b", QV_NONE}, {"c", QV_TEXT}};
const qv_port_desc s_ait[] = {{"a", QV_NONE}, {"b", QV_INTEGER}, {"c", QV_TEXT}};
const qv_port_desc s_t[] = {{"a", QV_TEXT}};
const qv_port_desc s_rr[] = {{"a", QV_REAL}, {"b", QV_REAL}};
const qv_port_desc s_at[] = {{"a", QV_NONE}, {"b", QV_TEXT}};
const qv_port_desc s_tt[] = {{"a", QV_TEXT}, {"b", QV_TEXT}};
const qv_port_desc s_value[] = {{"valor", QV_INTEGER}};
const qv_port_desc s_image[] = {{"imagem", QV_IMAGE}};

// The defaults string has one field per input, separated by "|". In "1, 4, 2, 5||" the colour and
// label are empty, and the empty colour makes color_of take the next palette entry.
const qv_block_def s_blocks[] = {
    QV_BLOCK("Plot.Figure", s_ii, nullptr, eval_figure,
             "Limpa a figura (largura e altura em pixels)", .label = "nova figura de %1 por %2",
             .defaults = "480|320"),
    QV_BLOCK("Plot.Line", s_att, nullptr, eval_line, "Linha dos valores (x = 1, 2, 3...)",
             .label = "plote %1 cor %2 rótulo %3", .defaults = "1, 4, 2, 5||"),
    QV_BLOCK("Plot.LineXY", s_aatt, nullptr, eval_line_xy, "Linha de y em função de x",
             .label = "plote %2 em função de %1 cor %3 rótulo %4", .defaults = "1, 2, 3|1, 4, 9||"),
    QV_BLOCK("Plot.Scatter", s_aatt, nullptr, eval_scatter, "Um ponto para cada (x, y)",
             .label = "pontos %2 em função de %1 cor %3 rótulo %4",
             .defaults = "1, 2, 3|1, 4, 9||"),
    QV_BLOCK("Plot.Bar", s_aat, nullptr, eval_bar, "Barras dos valores, com nomes no eixo x",
             .label = "barras %1 com nomes %2 cor %3", .defaults = "3, 5, 2|a, b, c|"),
    QV_BLOCK("Plot.Hist", s_ait, nullptr, eval_hist, "Quantos valores caem em cada faixa",
             .label = "histograma de %1 com %2 faixas cor %3", .defaults = "|10|"),
    QV_BLOCK("Plot.Title", s_t, nullptr, eval_title, "Título no alto",
             .label = "título da figura %1", .defaults = "Gráfico"),
    QV_BLOCK("Plot.XLabel", s_t, nullptr, eval_xlabel, "Texto embaixo do eixo x",
             .label = "nome do eixo x %1", .defaults = "x"),
    QV_BLOCK("Plot.YLabel", s_t, nullptr, eval_ylabel, "Texto ao lado do eixo y",
             .label = "nome do eixo y %1", .defaults = "y"),
    QV_BLOCK("Plot.Legend", nullptr, nullptr, eval_legend, "Caixa com o rótulo de cada série",
             .label = "mostre a legenda"),
    QV_BLOCK("Plot.Grid", nullptr, nullptr, eval_grid, "Linhas de grade nas marcas",
             .label = "mostre a grade"),
    QV_BLOCK("Plot.XLim", s_rr, nullptr, eval_xlim, "Limites do eixo x",
             .label = "eixo x de %1 até %2", .defaults = "0|10"),
    QV_BLOCK("Plot.YLim", s_rr, nullptr, eval_ylim, "Limites do eixo y",
             .label = "eixo y de %1 até %2", .defaults = "0|10"),
    QV_BLOCK("Plot.Push", s_at, nullptr, eval_push, "Junta valores no fim de uma série com nome",
             .label = "acrescente %1 à série %2", .defaults = "0|perda"),
    QV_BLOCK("Plot.Series", s_tt, nullptr, eval_series_plot,
             "Linha da série com nome (rótulo = o nome)", .label = "plote a série %1 cor %2",
             .defaults = "perda|"),
    QV_BLOCK("Plot.SeriesClear", s_t, nullptr, eval_series_clear, "Esvazia a série",
             .label = "apague a série %1", .defaults = "perda"),
    QV_BLOCK("Plot.SeriesLen", s_t, s_value, eval_series_len, "Quantos valores a série tem",
             .label = "tamanho da série %1", .defaults = "perda"),
    QV_BLOCK("Plot.Image", nullptr, s_image, eval_image, "Desenha a figura numa imagem",
             .label = "imagem da figura"),
    QV_BLOCK("Plot.Save", s_t, nullptr, eval_save, "Grava a figura (.png, .bmp ou .ppm)",
             .label = "salve a figura em %1", .defaults = "grafico.png"),
};

const qv_category s_category = {
    "Gráficos", {0.15f, 0.62f, 0.55f, 1.0f}, {0.10f, 0.47f, 0.42f, 1.0f}};

bool plot_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_plot.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

void plot_deinit(qv_rt*, qv_library*) {
    // This must come before the array is freed, since it walks the array to free each series'
    // buffers.
    reset_figure(480, 320);
    std::free(s_fig.series);
    s_fig.series = nullptr;
    // With series null, the capacity must be 0 too; otherwise the next add_series would skip its
    // allocation and write through the null pointer.
    s_fig.capacity = 0;
    for (int32_t i = 0; i < s_named_count; ++i) std::free(s_named[i].values);
    std::free(s_named);
    s_named = nullptr;
    s_named_count = 0;
}

const qv_lib_desc _qv_lib_desc_plot = {"quovix-plot", "1.0.0", plot_init, plot_deinit};

}  // namespace

// ---------------------------------------------------------------- shared with render.cpp

plot_figure& figure() { return s_fig; }

bool float_array_push(float_array& a, float x) {
    if (a.count == a.capacity) {
        // Capacity doubles from 64 up to k_max_values, so pushes cost little on average. A refused
        // or failed growth leaves the array as it was, still owned by the caller.
        int32_t cap = a.capacity ? a.capacity * 2 : 64;
        if (cap > k_max_values) return false;
        void* grown = std::realloc(a.data, sizeof(float) * static_cast<size_t>(cap));
        if (!grown) return false;
        a.data = static_cast<float*>(grown);
        a.capacity = cap;
    }
    a.data[a.count++] = x;
    return true;
}

void float_array_free(float_array& a) {
    std::free(a.data);
    a = float_array{};
}

bool numbers_from_value(qv_rt* rt, qv_value value, float_array& out) {
    // Tensors are asked about first, and only when the tensor interface is there. of_value
    // returning null means the value is no tensor, and the other forms are tried.
    if (const qv_tensor_api* api = qv_tensor_api_find(rt); api && api->of_value) {
        if (const qv_tensor* t = api->of_value(value.kind, value.payload)) {
            // Too many elements are refused before copying starts, so false covers this limit as
            // well as a lack of memory.
            if (t->numel > static_cast<uint64_t>(k_max_values)) return false;
            for (uint64_t i = 0; i < t->numel; ++i)
                if (!float_array_push(out, t->data[i])) return false;
            return true;
        }
    }
    if (value.kind == QV_JSON && qv_json_kind(value.payload.json) == QV_JSON_ARRAY)
        return push_json_array(value.payload.json, out);
    if (value.kind == QV_TEXT && value.payload.s) {
        const char* p = value.payload.s;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        // Text such as "[1, 2, 3]" is read as a JSON list. If it does not parse or is no array,
        // scan_numbers below goes over the original text instead.
        if (*p == '[') {
            if (qv_json_node* json = qv_json_parse(p, nullptr, 0)) {
                // The result is kept in ok and array because json is released before either is
                // used.
                bool ok = qv_json_kind(json) != QV_JSON_ARRAY || push_json_array(json, out);
                bool array = qv_json_kind(json) == QV_JSON_ARRAY;
                qv_json_release(json);
                if (array) return ok;
            }
        }
        return scan_numbers(value.payload.s, out);
    }
    double x;
    // Text is kept out of this branch so that all of its numbers are scanned, not just one. Kinds
    // that give no number are turned into text and scanned too.
    if (value.kind != QV_TEXT && qv_value_to_number(value, &x))
        return float_array_push(out, static_cast<float>(x));
    char* text = qv_value_to_string(value);
    if (!text) return false;
    bool ok = scan_numbers(text, out);
    std::free(text);
    return ok;
}

// "#" and exactly six hexadecimal digits, a palette name, "preto" or "branco"; anything
// else takes the next palette colour.
uint32_t color_of(const char* text) {
    const char* p = text ? text : "";
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == '#') {
        int digits = 0;
        while (std::isxdigit(static_cast<unsigned char>(p[1 + digits]))) ++digits;
        const char* rest = p + 1 + digits;
        while (std::isspace(static_cast<unsigned char>(*rest))) ++rest;
        // Spaces after the six digits are allowed. "#fff" or "#1f77b4x" falls through to the
        // palette.
        if (digits == 6 && !*rest) return static_cast<uint32_t>(std::strtoul(p + 1, nullptr, 16));
    } else if (*p) {
        // Names match without regard to ASCII case. Leading spaces were skipped, but a trailing
        // one prevents the match, and the text then takes a palette colour.
        for (const palette_entry& e : s_palette)
            if (strcasecmp(p, e.name) == 0) return e.color;
        if (strcasecmp(p, "preto") == 0) return 0x000000;
        if (strcasecmp(p, "branco") == 0) return 0xffffff;
    }
    // Only this line advances the palette, so series with an explicit colour use up no turn. The
    // eleventh automatic series gets the first colour again.
    return s_palette[s_fig.palette_next++ % 10].color;
}

plot_series* add_series(int32_t kind, const float* xs, const float* ys, int32_t count,
                        const char* color, const char* label) {
    if (count < 0 || count > k_max_values || (count > 0 && !ys)) return nullptr;
    // Growing may move the array, so a pointer returned earlier is no longer valid after another
    // series is added.
    if (s_fig.count == s_fig.capacity) {
        int32_t cap = s_fig.capacity ? s_fig.capacity * 2 : 8;
        void* grown = std::realloc(s_fig.series, sizeof(plot_series) * static_cast<size_t>(cap));
        if (!grown) return nullptr;
        s_fig.series = static_cast<plot_series*>(grown);
        s_fig.capacity = cap;
    }
    // Even an empty series gets room for one float, so a null from malloc always means failure
    // here.
    size_t bytes = sizeof(float) * static_cast<size_t>(count ? count : 1);
    plot_series s{};
    s.kind = kind;
    s.count = count;
    s.xs = static_cast<float*>(std::malloc(bytes));
    s.ys = static_cast<float*>(std::malloc(bytes));
    if (!s.xs || !s.ys) {
        free_series(s);
        return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) s.xs[i] = xs ? xs[i] : static_cast<float>(i + 1);
    if (count) std::memcpy(s.ys, ys, bytes);
    // The colour is chosen only after both allocations succeed, so a failed call does not use up a
    // palette turn.
    s.color = color_of(color);
    quovix::util::utf8_copy(s.label, sizeof s.label, label);
    // A plain struct copy hands xs and ys over to the figure; the local s must not be freed after
    // it.
    s_fig.series[s_fig.count] = s;
    return &s_fig.series[s_fig.count++];
}

bool histogram(const float* values, int32_t count, int32_t bins, float* counts, double* lo_out,
               double* width_out) {
    double lo = INFINITY, hi = -INFINITY;
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) continue;
        lo = std::fmin(lo, values[i]);
        hi = std::fmax(hi, values[i]);
    }
    // Without a finite value lo is still +infinity and hi still -infinity, so this test fails.
    if (!(lo <= hi)) return false;
    // Equal values would give a width of 0 and a division by zero below. If all are 3, the range
    // becomes 3 to 4 and they all fall into the first bin.
    if (lo >= hi) hi = lo + 1;
    // one repeated huge value: lo + 1 rounds back to lo
    if (!(hi > lo)) hi = lo + std::fabs(lo) * 1e-6;
    double width = hi - lo;
    // Counted as integers because adding 1 to a float stops having an effect at 16777216, fewer
    // values than a series may hold. The array is shared between calls, and bins must be from 1 to
    // 1000.
    static int64_t tally[1000];
    std::memset(tally, 0, sizeof tally);
    for (int32_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) continue;
        double at = (values[i] - lo) / width * bins;
        // A bin includes its lower edge. With 5 bins over 0 to 10, the value 4 gives 2.0 and goes
        // to bin 2, while 10 gives 5.0 and is put into the last bin, 4.
        int32_t k = at >= bins ? bins - 1 : at <= 0 ? 0 : static_cast<int32_t>(at);
        ++tally[k];
    }
    for (int32_t k = 0; k < bins; ++k) counts[k] = static_cast<float>(tally[k]);
    *lo_out = lo;
    *width_out = width / bins;
    return true;
}

}  // namespace qvplot

// ------------------------------------------------------------------------- exports

QV_PLOT_EXPORT void qv_plot_figure(int32_t width, int32_t height) {
    qvplot::reset_figure(width, height);
}

QV_PLOT_EXPORT plot_series* qv_plot_line(const float* xs, const float* ys, int32_t count,
                                         const char* color, const char* label) {
    // The series stays owned by the figure. The pointer is valid until another series is added or
    // the figure is reset.
    return qvplot::add_series(PLOT_LINE, xs, ys, count, color, label);
}

QV_PLOT_EXPORT void qv_plot_title(const char* text) {
    quovix::util::utf8_copy(qvplot::s_fig.title, sizeof qvplot::s_fig.title, text);
}

QV_PLOT_EXPORT qv_image* qv_plot_render(void) {
    // render needs somewhere to put its message, but this export drops it; a caller sees only the
    // null.
    char error[256];
    return qvplot::render(qvplot::s_fig, error, sizeof error);
}

QV_LIBRARY_EXPORTS(qv_plot_get_library, qvplot::_qv_lib_desc_plot)
