/* The editor's records compile as C, as a module written in C would include them. */
#include "quovix/editor.h"

int editor_header_check(const ed_state* ed) { return ed->tab_count + (int)sizeof(ed_block); }
