// Unsaved work: which tabs hold changes that no file holds, and the request that would drop
// them asked again before it goes ahead. No dialog: the first request only says what would
// be lost and how to keep it; the same request repeated soon after, on the same tab and over
// the same work, goes ahead.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "project/project.h"
#include "vm/vm.h"

namespace {

// Each request as the user makes it again: the verb of the message and how long a refused
// one stays armed, counted from the warning. A close is pressed again where it was; an open
// is made again after the warning was read, often through the file dialog.
struct drop_kind {
    const char* again;
    uint32_t repeat_ms;
};
// In the order of ed_drop_request.
constexpr drop_kind s_kinds[] = {
    {.again = "feche", .repeat_ms = 15000},  // ED_DROP_CLOSE_TAB
    {.again = "feche", .repeat_ms = 15000},  // ED_DROP_WINDOW
    {.again = "abra", .repeat_ms = 60000},   // ED_DROP_OPEN_PROJECT
    {.again = "abra", .repeat_ms = 60000},   // ED_DROP_OPEN_CODE
    {.again = "abra", .repeat_ms = 60000},   // ED_DROP_OPEN_IMAGE
};
static_assert(sizeof s_kinds / sizeof s_kinds[0] == ED_DROP_KINDS, "a row per request");

struct saved_blocks {
    const ed_state* ed;
    const ed_block* blocks;  // the pool's array: it moves with the tab, not with its index
    uint64_t key;
};
std::vector<saved_blocks> s_saved;

// A tab a warning named, by its identity, and the state of the work it would have dropped.
struct named_tab {
    uint64_t uid;
    uint64_t work;
    bool operator==(const named_tab&) const = default;
};

// The last refused request of each kind: another request in between does not disarm it.
// A repeat goes ahead only on the same tab (not the same place) and only over what the
// warning named, as it then was.
struct armed_request {
    const ed_state* ed = nullptr;
    uint64_t tab = 0;  // the tab it was made on; 0: every tab
    uint32_t at = 0;
    std::vector<named_tab> named;
};
armed_request s_armed[ED_DROP_KINDS];

// `h` mixed with the tab's groups: their places, sizes, colours and titles.
uint64_t groups_key(uint64_t h, const ed_tab& tab) {
    h = key_mix(h, (uint64_t)(uint32_t)tab.group_count);
    for (int32_t g = 0; g < tab.group_count && g < ED_GROUPS; ++g) {
        const ed_group& box = tab.groups[g];
        h = key_mix_float(key_mix_float(h, box.x), box.y);
        h = key_mix_float(key_mix_float(h, box.w), box.h);
        h = key_mix_text(key_mix(h, (uint64_t)box.color), box.title, sizeof box.title);
    }
    return h;
}

// A key of what a block tab holds for the user: blocks, links, texts, places and groups.
uint64_t blocks_key(const ed_tab& tab) {
    const ed_pool& pool = tab.pool;
    uint64_t h = key_mix(key_mix(0, (uint64_t)pool.count), (uint64_t)pool.tops_count);
    for (int32_t t = 0; t < pool.tops_count; ++t) h = key_mix(h, (uint64_t)(uint32_t)pool.tops[t]);
    for (int32_t i = 0; i < pool.count; ++i) {
        const ed_block& b = pool.blocks[i];
        if (!b.used) continue;
        h = key_mix_text(key_mix(h, (uint64_t)i), b.type_name, ED_TYPE_NAME);
        h = key_mix_float(key_mix_float(h, b.x), b.y);
        h = key_mix(key_mix(h, (uint64_t)(uint32_t)b.next), (uint64_t)(uint32_t)b.parent);
        for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) h = key_mix(h, (uint64_t)(uint32_t)b.mouth[m]);
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) {
            h = key_mix(h, (uint64_t)(uint32_t)b.input[k]);
            h = key_mix_text(h, b.input_text[k], ED_INPUT_TEXT);
        }
        h = key_mix_text(h, b.literal, ED_LITERAL_TEXT);
    }
    return groups_key(h, tab);
}

bool has_blocks(const ed_pool& pool) {
    for (int32_t i = 0; i < pool.count; ++i)
        if (pool.blocks[i].used) return true;
    return false;
}

// A key of one stack by what it holds, not by the slots it takes: a stored body holds
// copies of the definition tab's blocks in other slots.
uint64_t stack_key(const ed_pool& pool, int32_t top) {
    uint64_t h = key_mix_float(key_mix_float(0, pool.blocks[top].x), pool.blocks[top].y);
    std::vector<int32_t> todo{top};
    // A tree visits each block once; the bound only stops a damaged pool.
    size_t steps = (size_t)pool.count * (2 + ED_MAX_MOUTHS + ED_MAX_INPUTS) + 1;
    while (!todo.empty() && steps--) {
        int32_t i = todo.back();
        todo.pop_back();
        if (i < 0 || i >= pool.count || !pool.blocks[i].used) {
            h = key_mix(h, 1);
            continue;
        }
        const ed_block& b = pool.blocks[i];
        h = key_mix_text(key_mix(h, 2), b.type_name, ED_TYPE_NAME);
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k)
            h = key_mix_text(h, b.input_text[k], ED_INPUT_TEXT);
        h = key_mix_text(h, b.literal, ED_LITERAL_TEXT);
        todo.push_back(b.next);
        for (int32_t m = 0; m < ED_MAX_MOUTHS; ++m) todo.push_back(b.mouth[m]);
        for (int32_t k = 0; k < ED_MAX_INPUTS; ++k) todo.push_back(b.input[k]);
    }
    return h;
}

// A key of a tab's stacks whatever their slots and their order, and of its groups.
uint64_t content_key(const ed_tab& tab) {
    std::vector<uint64_t> stacks;
    for (int32_t t = 0; t < tab.pool.tops_count; ++t) {
        int32_t top = tab.pool.tops[t];
        if (top >= 0 && top < tab.pool.count && tab.pool.blocks[top].used)
            stacks.push_back(stack_key(tab.pool, top));
    }
    std::sort(stacks.begin(), stacks.end());
    uint64_t h = key_mix(0, stacks.size());
    for (uint64_t k : stacks) h = key_mix(h, k);
    return groups_key(h, tab);
}

// A key of the work a tab holds, whatever its class: a save followed by a new edit, or
// another edit, changes it.
uint64_t work_key(const ed_tab& tab) {
    if (tab.cls == ED_TAB_CODE) {
        const ed_code_doc& doc = tab.code;
        size_t n = doc.text && doc.length > 0 ? (size_t)doc.length : 0;
        return key_mix(key_mix_text(1, n ? doc.text : "", n), n);
    }
    if (tab.cls == ED_TAB_IMAGE)
        return key_mix(key_mix(2, (uint64_t)(uint32_t)tab.image.revision),
                       (uint64_t)(uint32_t)tab.image.layer_count);
    return key_mix(3, blocks_key(tab));
}

// Whether the request drops every tab (and with them what the project last held).
bool drops_project(ed_drop_request request) {
    return request == ED_DROP_WINDOW || request == ED_DROP_OPEN_PROJECT;
}

// A definition tab closed alone leaves its block's stored body, so only its own "Salvar"
// keeps its blocks; what drops every tab drops that body too unless the project holds it.
bool unsaved(const ed_state* ed, const ed_tab& tab, ed_drop_request request) {
    if (tab.cls == ED_TAB_BLOCKS && tab.definition)
        return definition_changed(ed, tab) || (drops_project(request) && blocks_changed(ed, tab));
    return tab_unsaved(tab) || blocks_changed(ed, tab);
}

// How to keep what a tab holds.
const char* how_to_keep(const ed_state* ed, const ed_tab& tab, bool alone) {
    if (tab.cls == ED_TAB_CODE) return alone ? "Ctrl+S salva" : "Ctrl+S salva o código";
    if (tab.cls == ED_TAB_IMAGE) return "Salvar na aba salva a imagem";
    if (tab.definition && definition_changed(ed, tab)) return "Salvar na aba guarda o bloco";
    return "Salvar no menu guarda os blocos";
}

// A tab's name as the accessibility tree gives it: tabs of one name are told apart.
std::string shown_name(const ed_state* ed, int32_t t) {
    char name[sizeof ed->tabs[0].name + 16];
    tab_a11y_name(ed, t, name, sizeof name);
    return name;
}

// `text` within `max` bytes, cut on a character boundary and the cut marked with "…".
std::string shortened(const std::string& text, size_t max) {
    static const std::string k_mark = "\xE2\x80\xA6";
    if (text.size() <= max) return text;
    if (max < k_mark.size()) return "";
    return text.substr(
               0, quovix::util::utf8_cut_length(text.data(), text.size(), max - k_mark.size())) +
           k_mark;
}

// A name within `cap` bytes: its start and its end (where file names differ, by number or
// ending) joined by "…".
std::string short_name(const std::string& name, size_t cap) {
    std::string field(cap + 1, '\0');
    quovix::util::utf8_copy_middle(field.data(), field.size(), name.c_str());
    return field.c_str();
}

// "'a', 'b' e mais 2": each name within `cap` bytes, the list within `room` bytes (the
// first name always there).
std::string tab_names(const ed_state* ed, const std::vector<int32_t>& tabs, size_t cap,
                      size_t room) {
    std::string names;
    for (size_t i = 0; i < tabs.size(); ++i) {
        std::string quoted = (i ? ", '" : "'") + short_name(shown_name(ed, tabs[i]), cap) + "'";
        std::string more = " e mais " + std::to_string(tabs.size() - i);
        bool last = i + 1 == tabs.size();
        if (i && names.size() + quoted.size() + (last ? 0 : more.size()) > room &&
            names.size() + more.size() <= room) {
            names += more;
            break;
        }
        names += quoted;
    }
    return names;
}

// "15 s", "1 min".
std::string held_for(uint32_t ms) {
    if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    return std::to_string((ms + 999) / 1000) + " s";
}

// "A aba 'x.c' tem alterações não salvas: Ctrl+S salva; feche de novo em até 15 s para
// descartar". The status holds 255 bytes: names, then the hints, are shortened so that the
// last clause (what a repeat does and how long it holds) is always there whole.
void say_what_is_lost(ed_state* ed, const std::vector<int32_t>& tabs, ed_drop_request request) {
    const drop_kind& kind = s_kinds[request];
    bool one = tabs.size() == 1;
    std::string hints;
    for (int32_t t : tabs) {
        std::string hint = how_to_keep(ed, ed->tabs[t], one);
        if (hints.find(hint) == std::string::npos) hints += (hints.empty() ? "" : ", ") + hint;
    }
    const std::string head = one ? "A aba " : "As abas ";
    const std::string middle =
        one ? " tem alterações não salvas: " : " têm alterações não salvas: ";
    const std::string tail = std::string("; ") + kind.again + " de novo em até " +
                             held_for(kind.repeat_ms) + " para descartar";
    size_t fixed = head.size() + middle.size() + tail.size();
    size_t room = ED_STATUS_SIZE - 1 > fixed ? ED_STATUS_SIZE - 1 - fixed : 0;
    std::string names;
    bool fits = false;
    for (size_t cap : {size_t{64}, size_t{32}, size_t{24}, size_t{16}}) {
        names = tab_names(ed, tabs, cap, room);
        if ((fits = names.size() + hints.size() <= room)) break;
    }
    if (!fits) {
        names = tab_names(ed, tabs, 16, room / 2);
        hints = shortened(hints, room > names.size() ? room - names.size() : 0);
    }
    ed_status(ed, false, "%s%s%s%s%s", head.c_str(), names.c_str(), middle.c_str(), hints.c_str(),
              tail.c_str());
}

// The tabs whose unsaved work the request would drop.
std::vector<int32_t> unsaved_tabs(const ed_state* ed, ed_drop_request request, int32_t tab) {
    std::vector<int32_t> tabs;
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t)
        if ((tab < 0 || t == tab) && unsaved(ed, ed->tabs[t], request)) tabs.push_back(t);
    return tabs;
}

// The user block whose definition tab this is, or null.
const ed_user_block* user_of_tab(const ed_state* ed, const ed_tab& tab) {
    int32_t u = tab.user_block;
    return u >= 0 && u < ed->user_count && u < ED_USER_MAX ? &ed->users[u] : nullptr;
}

}  // namespace

bool tab_unsaved(const ed_tab& tab) {
    if (tab.cls == ED_TAB_CODE) return tab.code.unsaved != 0;
    if (tab.cls == ED_TAB_IMAGE)
        return tab.image.layer_count > 0 && tab.image.revision != tab.image_saved_revision;
    return false;
}

bool blocks_changed(const ed_state* ed, const ed_tab& tab) {
    if (tab.cls != ED_TAB_BLOCKS || !has_blocks(tab.pool)) return false;
    for (const saved_blocks& s : s_saved)
        if (s.ed == ed && s.blocks == tab.pool.blocks) return s.key != blocks_key(tab);
    return true;
}

bool definition_changed(const ed_state* ed, const ed_tab& tab) {
    if (tab.cls != ED_TAB_BLOCKS || !tab.definition || !has_blocks(tab.pool)) return false;
    const ed_user_block* ub = user_of_tab(ed, tab);
    if (!ub || !ub->body) return true;
    return content_key(tab) != content_key(*ub->body);
}

void blocks_forget(const ed_state* ed) {
    std::erase_if(s_saved, [&](const saved_blocks& s) { return s.ed == ed; });
    for (armed_request& armed : s_armed)
        if (armed.ed == ed) armed = armed_request{};
}

void blocks_mark_saved(const ed_state* ed) {
    blocks_forget(ed);
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t) {
        const ed_tab& tab = ed->tabs[t];
        if (tab.cls == ED_TAB_BLOCKS && tab.pool.blocks)
            s_saved.push_back({ed, tab.pool.blocks, blocks_key(tab)});
    }
}

bool drop_asked(ed_state* ed, ed_drop_request request, int32_t tab) {
    if (request <= ED_DROP_NONE || request >= ED_DROP_KINDS) return true;
    std::vector<int32_t> tabs = unsaved_tabs(ed, request, tab);
    // Nothing unsaved goes: a warning given for another tab stays as it was.
    if (tabs.empty()) return true;
    armed_request& armed = s_armed[request];
    std::vector<named_tab> now_unsaved;
    for (int32_t t : tabs) now_unsaved.push_back({tab_uid(ed, t), work_key(ed->tabs[t])});
    uint64_t on = tab < 0 ? 0 : tab_uid(ed, tab);
    uint32_t now = vm_now_ms(ed);
    // Work the warning did not name, or named as it no longer is, is warned of afresh.
    bool named = std::all_of(now_unsaved.begin(), now_unsaved.end(), [&](const named_tab& n) {
        return std::find(armed.named.begin(), armed.named.end(), n) != armed.named.end();
    });
    if (armed.ed == ed && armed.tab == on && now - armed.at <= s_kinds[request].repeat_ms &&
        named) {
        armed = armed_request{};
        return true;
    }
    armed = {ed, on, now, std::move(now_unsaved)};
    say_what_is_lost(ed, tabs, request);
    return false;
}

std::string drop_note(const ed_state* ed, ed_drop_request request, int32_t tab) {
    if (request <= ED_DROP_NONE || request >= ED_DROP_KINDS) return "";
    std::vector<int32_t> tabs = unsaved_tabs(ed, request, tab);
    if (tabs.empty()) return "";
    return (tabs.size() == 1 ? "; descartadas as alterações não salvas da aba "
                             : "; descartadas as alterações não salvas das abas ") +
           tab_names(ed, tabs, sizeof ed->tabs[0].name + 16, SIZE_MAX);
}

uint32_t drop_repeat_ms(ed_drop_request request) {
    return request > ED_DROP_NONE && request < ED_DROP_KINDS ? s_kinds[request].repeat_ms : 0;
}
