// The console: the text that scripts printed and the run's error and warning lines.
#include <cstring>

#include "views.h"

namespace {

// Stands where older output was dropped to make room.
constexpr char k_dropped[] = "[...]\n";
constexpr size_t k_dropped_len = sizeof k_dropped - 1;
// A longer text keeps only its last bytes.
constexpr size_t k_text_max = 8192;
// The console's length with the appended text stays within this.
constexpr size_t k_fill_max = ED_CONSOLE_SIZE - 2;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void stage_append(ed_state* ed, const char* text) {
    if (!ed || !text || !text[0]) return;
    size_t n = std::strlen(text);
    bool text_cut = false;
    if (n > k_text_max) {
        size_t start = n - k_text_max;
        while (start < n && continuation(text[start])) ++start;
        text += start;
        n -= start;
        text_cut = true;
    }
    char* c = ed->console;
    size_t len = strnlen(c, ED_CONSOLE_SIZE - 1);
    size_t inner = text_cut ? k_dropped_len : 0;
    if (len + inner + n > k_fill_max) {
        // Drop the oldest whole lines; the marker takes their place at the top.
        size_t need = len + inner + n + k_dropped_len;
        size_t from = need > k_fill_max + 1 ? need - (k_fill_max + 1) : 0;
        const char* nl = from < len
                             ? static_cast<const char*>(std::memchr(c + from, '\n', len - from))
                             : nullptr;
        size_t keep_from = nl ? static_cast<size_t>(nl - c) + 1 : len;
        std::memmove(c + k_dropped_len, c + keep_from, len - keep_from);
        std::memcpy(c, k_dropped, k_dropped_len);
        len = k_dropped_len + (len - keep_from);
    }
    if (text_cut) {
        std::memcpy(c + len, k_dropped, k_dropped_len);
        len += k_dropped_len;
    }
    // Never past the capacity, and never in the middle of a character.
    size_t room = ED_CONSOLE_SIZE - 1 - len;
    if (n > room) {
        n = room;
        while (n > 0 && continuation(text[n])) --n;
    }
    std::memcpy(c + len, text, n);
    c[len + n] = '\0';
}
