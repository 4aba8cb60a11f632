// Internal interface of the file dialog module: geometry and the operations the drawing and
// the presses share with navigation. Hidden; only the seven table entries are exported.
#pragma once

#include <cstddef>

#include "quovix/editor.h"

namespace fd {

struct rect {
    float x, y, w, h;
    bool has(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

struct layout {
    rect dialog;
    float close_x, close_y;
    float L, R;
    rect up, crumbs;
    float PW, B;
    rect places;
    float LX, LW, T, LT, LH, E;
    float size_col, date_col, name_end;
    int32_t rows;
    rect name;
    float check_top, hidden_x, hint_x;
    rect confirm_btn, cancel_btn;
    rect box;
};

void compute_layout(const ed_state* ed, layout* out);

// Folds "." and ".." and repeated separators of an absolute path in place. False, with the
// path unchanged, when the folded path would not fit in `size` bytes.
bool normalize(char* path, size_t size);
// "%s%s" or "%s/%s"; false (nothing written) when it would not fit.
bool join(char* out, size_t size, const char* dir, const char* name);

uint32_t now_ms();
bool is_dir(const char* path);
void set_message(fd_state* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void chdir_to(ed_state* ed, const char* path);
void enter(ed_state* ed, int32_t index);
void rescan_keep(ed_state* ed);
void ensure_visible(ed_state* ed);
void accept(ed_state* ed, bool confirmed);
void size_str(char* out, size_t size, int64_t bytes);
void set_name(fd_state* s, const char* name);

// A name the dialog puts in the field itself (a row chosen, a folder entered, a path
// folded) leaves the caret at its end with nothing selected; the starting name put back
// starts with its base selected, as the field just opened does.
class name_watch {
  public:
    explicit name_watch(ed_state* ed);
    ~name_watch();
    name_watch(const name_watch&) = delete;
    name_watch& operator=(const name_watch&) = delete;

  private:
    ed_state* ed_;
    char before_[sizeof(fd_state::name)];
};

}  // namespace fd
