// The code tab: a plain text buffer with syntax colouring, and the source of block
// implementations opened at their function's line.
#pragma once
#include <cstdint>

#include "ed.h"
#include "quovix/meta.h"

// Largest file the tab reads: a bigger one would stall the window for nothing useful.
constexpr int64_t CODE_FILE_CAP = 8 << 20;

void code_insert(ed_code_doc* doc, const char* bytes, int32_t n);
void code_erase(ed_code_doc* doc, int32_t from, int32_t to);
bool code_del_sel(ed_code_doc* doc);
void code_copy(ed_code_doc* doc, bool cut);
void code_paste(ed_code_doc* doc);
void code_set_text(ed_code_doc* doc, const char* bytes, int32_t n);
// Reads a regular file of at most CODE_FILE_CAP bytes; on failure *why (when given) holds
// the reason and the buffer is unchanged.
bool code_read_file(ed_code_doc* doc, const char* path, const char** why = nullptr);
int32_t code_line_len(const char* text, int32_t length, int32_t n);
// The text shown for bytes [from, to) of a code text of `length` bytes: a control character
// a line holds (NUL, 1 to 31, DEL) is drawn as a two-character mark, "^@" for NUL, "^A" for
// 1 ... "^_" for 31, "^?" for DEL, so nothing after it hides. The tab and the carriage
// return that ends a line are shown as they are. Writes at most cap - 1 bytes, never half
// a mark, and a NUL into out; answers the length written.
size_t code_shown(const char* text, int32_t length, int32_t from, int32_t to, char* out,
                  size_t cap);
void code_select_word(ed_code_doc* doc, int32_t pos);
char* decode_entities(const char* bytes, int32_t n);
void code_rehighlight(ed_code_doc* doc);
int32_t code_pos_at(ed_state* ed, ed_code_doc* doc, float px, float py);
void code_scroll_to(ed_state* ed, ed_code_doc* doc, int32_t line);
// Window position of text position `pos` (x at the character, y the line's middle); false
// when its line is scrolled out of the view.
bool code_pos_xy(const ed_state* ed, const ed_code_doc* doc, int32_t pos, float* x, float* y);
// The current tab's code while it is on screen (a code tab, its view shown, no dialog open).
ed_code_doc* code_doc_shown(ed_state* ed);
// Whether a window point falls on the code tab's text (right of the line numbers).
bool code_in_text(const ed_state* ed, float px, float py);
void open_code_at(ed_state* ed, const char* source, int32_t line);
// Opens the source of a block type's implementation, found in the folder of the library
// that declared it, at its function's line (line 1 when the line is not found).
void open_block_source(ed_state* ed, const qv_meta* meta);
// Path kinds 11 (open into the current code tab) and 12 (save it).
void code_open_path(ed_state* ed, const char* path);
bool code_save_path(ed_state* ed, const char* path);

void render_code_tab(ed_state* ed, qv_renderable* list);
bool code_tab_click(ed_state* ed, float px, float py);
bool code_release(ed_state* ed, float px, float py);
bool code_motion(ed_state* ed, float px, float py);
bool code_key(ed_state* ed, int32_t key, bool ctrl);
bool code_text(ed_state* ed, const char* text);
bool code_tab_scroll(ed_state* ed, float x, float y, float dx, float dy);
bool code_tab_icon(qv_renderable* list, float x, float y);
