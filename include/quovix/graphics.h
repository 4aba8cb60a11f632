/* Quovix host API: the graphics layer.
 *
 * The layer reaches windows, input and the screen only through a backend record: a
 * name and twelve operations. Backends are the built-in null backend, the SDL2
 * backend the program carries, or one loaded from a shared-library file that exports
 * `quovix_get_graphics_backend`. Each window's input of one frame travels in one
 * qv_window_input record, which crosses into backends loaded from files: its layout
 * is checked below. */
#ifndef QUOVIX_GRAPHICS_H
#define QUOVIX_GRAPHICS_H

#include "core.h"

QV_BEGIN_DECLS

/* Key codes of qv_window_input.key and the indices of keys_held. Codes 27 to 63 and
 * 100 to 126 are never produced. Codes keep their numbers: new keys take free ones. */
enum {
    QV_KEY_NONE = 0,
    QV_KEY_ESCAPE = 1,
    QV_KEY_ENTER = 2, /* Return and keypad Enter */
    QV_KEY_BACKSPACE = 3,
    QV_KEY_DELETE = 4, /* also the keypad decimal point */
    QV_KEY_TAB = 5,
    QV_KEY_SPACE = 6,
    QV_KEY_LEFT = 7,
    QV_KEY_RIGHT = 8,
    QV_KEY_UP = 9,
    QV_KEY_DOWN = 10,
    QV_KEY_HOME = 11,
    QV_KEY_END = 12,
    QV_KEY_F1 = 13, /* F1 to F12: 13 to 24 */
    QV_KEY_F12 = 24,
    QV_KEY_PAGE_UP = 25,
    QV_KEY_PAGE_DOWN = 26,
    QV_KEY_A = 64, /* letters a to z: 64 to 89 */
    QV_KEY_Z = 89,
    QV_KEY_0 = 90,
    QV_KEY_1 = 91, /* digits 1 to 9: 91 to 99 */
    QV_KEY_9 = 99,
    QV_KEY_OTHER = 127 /* modifiers, Insert, punctuation... */
};

/* Modifier bits of key_mod and mod_state. */
enum { QV_MOD_SHIFT = 1, QV_MOD_CTRL = 2, QV_MOD_ALT = 4 };

#define QV_KEY_CODES 128
#define QV_INPUT_TEXT_SIZE 64
#define QV_DROP_PATH_SIZE 512
#define QV_MAX_TOUCHES 10

/* The input of one window for one frame. Positions are in interface units (window
 * pixels divided by the interface scale) except gmouse_x/y, in screen pixels. Every
 * field is 4 bytes wide except the arrays; there are no gaps. */
typedef struct qv_window_input {
    float mouse_x, mouse_y;
    int32_t l_held, r_held;
    int32_t l_down, l_up, r_down, r_up; /* edges during this frame */
    float scroll_dx, scroll_dy;         /* wheel steps gathered during the frame */
    int32_t key;                        /* key code pressed this frame, 0 none */
    int32_t key_mod;                    /* QV_MOD_* at that press */
    int32_t key_repeat;                 /* 1 when that press is an auto-repeat */
    char text[QV_INPUT_TEXT_SIZE];      /* UTF-8 typed this frame, zero-terminated */
    int32_t close;                      /* 1 the window's close request, 2 a quit request */
    int32_t win_w, win_h;
    char drop_file[QV_DROP_PATH_SIZE]; /* path dropped this frame, empty when none */
    int32_t mod_state;                 /* QV_MOD_* held now */
    uint8_t keys_held[QV_KEY_CODES];   /* by key code: non-zero while held */
    int32_t touches;                   /* active touch points, at most 10 */
    float touch_x[QV_MAX_TOUCHES], touch_y[QV_MAX_TOUCHES];
    int32_t has_accel, has_gyro; /* 1 when a reading came this frame */
    float accel[3], gyro[3];
    int32_t win_x, win_y; /* window position on the desktop */
    int32_t mouse_in;     /* 1 when the pointer is over this window */
    float gmouse_x, gmouse_y;
    float zoom; /* pinch factor gathered this frame; 0 when no pinch happened */
    /* When the window system stamped this frame's left press, in milliseconds of the
     * monotonic clock (CLOCK_MONOTONIC, kept to 32 bits); 0 when not known. A loaded machine
     * may hand two quick presses over in frames far apart: their own times still tell a
     * double click. */
    uint32_t press_ms;
} qv_window_input;

/* A backend: one static record; the layer keeps a pointer to it and never copies it.
 * Any operation may be null, but a record without window_open or window_present is
 * refused. A window handle is opaque to the layer. Sizes and positions handed to and
 * from the backend are in interface units. */
typedef struct qv_backend {
    const char* name; /* "null", "sdl2" */
    bool (*init)(void);
    void (*shutdown)(void); /* releases everything; init may run again later */
    void* (*window_open)(const char* title, int32_t width, int32_t height); /* null: failed */
    void (*window_close)(void* window);
    void (*poll)(void); /* collects one frame's events for all windows */
    void (*window_input)(void* window, qv_window_input* input);      /* fills it completely */
    void (*window_present)(void* window, const qv_renderable* list); /* null list: empty frame */
    float (*measure_text)(const char* text, float size);
    void (*frame_wait)(void); /* replaces the layer's own 60 Hz pacing */
    bool (*clipboard_set)(const char* text);
    char* (*clipboard_get)(void); /* malloc'd copy the caller frees, or null */
    void (*text_input)(bool on, float x, float y, float w, float h);
} qv_backend;

/* The built-in backend without a screen. */
QV_API const qv_backend* qv_graphics_null_backend(void);
/* The current backend, choosing the SDL2 one (else null) when none is set; not initialised. */
QV_API const qv_backend* qv_graphics_backend(void);
/* Makes a record current; refused for an incomplete record and while windows are open. */
QV_API bool qv_graphics_set_backend(const qv_backend* backend);
/* Loads a backend file exporting quovix_get_graphics_backend and makes it current;
 * false with the reason on standard error (there is no runtime to hold it yet). */
QV_API bool qv_graphics_load_backend(const char* path);

/* Host services that forward to the current backend (initialising it first), with
 * process-local fallbacks when the backend lacks the operation. */
QV_API bool qv_graphics_set_clipboard(const char* text);
QV_API char* qv_graphics_get_clipboard(void); /* malloc'd; the caller frees it */
QV_API void qv_graphics_text_input(bool on, float x, float y, float w, float h);
QV_API float qv_graphics_measure_text(const char* text, float size);
/* The width of a text as drawn in a font family of draw.h (0 regular, 1 medium): the label
 * fitted to a box is measured in the face it is drawn in. */
QV_API float qv_graphics_measure_text_font(const char* text, int32_t family, float size);

/* The main loop: one poll, then input, scene evaluation, drawing and presenting for
 * every open window, paced to 60 Hz, until the last window closes or the main one is
 * asked to close. Refused (error text set) when the loop is already running. */
QV_API void qv_graphics_run(qv_rt* rt);
/* False for a null block or one that is not a "Graphics.Window"; else its open flag. */
QV_API bool qv_graphics_window_is_open(qv_block* block);
/* Called by a scene while it is evaluated for its window's close request: the window
 * stays open and the loop goes on (a scene with unsaved work asks the user first). */
QV_API void qv_graphics_keep_window_open(void);

/* The SDL2 backend record the program carries (defined with the backend). */
QV_API const qv_backend* qv_sdl2_graphics_backend(void);
/* Entry point of a backend file; the program's own answers its SDL2 backend. */
QV_API const qv_backend* quovix_get_graphics_backend(void);

QV_END_DECLS

/* Layouts that backends loaded from files read and write. */
QV_STATIC_ASSERT(offsetof(qv_window_input, scroll_dx) == 32, "qv_window_input.scroll_dx");
QV_STATIC_ASSERT(offsetof(qv_window_input, text) == 52, "qv_window_input.text");
QV_STATIC_ASSERT(offsetof(qv_window_input, close) == 116, "qv_window_input.close");
QV_STATIC_ASSERT(offsetof(qv_window_input, drop_file) == 128, "qv_window_input.drop_file");
QV_STATIC_ASSERT(offsetof(qv_window_input, mod_state) == 640, "qv_window_input.mod_state");
QV_STATIC_ASSERT(offsetof(qv_window_input, keys_held) == 644, "qv_window_input.keys_held");
QV_STATIC_ASSERT(offsetof(qv_window_input, touches) == 772, "qv_window_input.touches");
QV_STATIC_ASSERT(offsetof(qv_window_input, touch_y) == 816, "qv_window_input.touch_y");
QV_STATIC_ASSERT(offsetof(qv_window_input, has_accel) == 856, "qv_window_input.has_accel");
QV_STATIC_ASSERT(offsetof(qv_window_input, accel) == 864, "qv_window_input.accel");
QV_STATIC_ASSERT(offsetof(qv_window_input, win_x) == 888, "qv_window_input.win_x");
QV_STATIC_ASSERT(offsetof(qv_window_input, gmouse_x) == 900, "qv_window_input.gmouse_x");
QV_STATIC_ASSERT(offsetof(qv_window_input, zoom) == 908, "qv_window_input.zoom");
QV_STATIC_ASSERT(offsetof(qv_window_input, press_ms) == 912, "qv_window_input.press_ms");
QV_STATIC_ASSERT(sizeof(qv_window_input) == 916, "qv_window_input is 916 bytes");
QV_STATIC_ASSERT(offsetof(qv_backend, init) == 8, "qv_backend.init");
QV_STATIC_ASSERT(offsetof(qv_backend, window_present) == 56, "qv_backend.window_present");
QV_STATIC_ASSERT(offsetof(qv_backend, text_input) == 96, "qv_backend.text_input");
QV_STATIC_ASSERT(sizeof(qv_backend) == 104, "qv_backend: a name and twelve operations");

#endif
