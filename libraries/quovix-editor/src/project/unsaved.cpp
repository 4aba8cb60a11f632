// Unsaved work: which tabs hold changes that no file holds, and the request that would drop
// them asked again before it goes ahead. No dialog: the first request only says what would
// be lost and how to keep it; the same request repeated soon after goes ahead.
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

// The last refused request of each kind: another request in between does not disarm it.
struct armed_request {
    const ed_state* ed = nullptr;
    int32_t tab = -1;
    uint32_t at = 0;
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

// "'a', 'b' e mais 2": the names of the tabs, the list cut short when long.
std::string tab_names(const ed_state* ed, const std::vector<int32_t>& tabs) {
    std::string names;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const ed_tab& tab = ed->tabs[tabs[i]];
        if (i && names.size() + std::string(tab.name).size() > 90) {
            names += " e mais " + std::to_string(tabs.size() - i);
            break;
        }
        names += (i ? ", '" : "'") + std::string(tab.name) + "'";
    }
    return names;
}

// "15 s", "1 min".
std::string held_for(uint32_t ms) {
    if (ms >= 60000 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    return std::to_string((ms + 999) / 1000) + " s";
}

// "A aba 'x.c' tem alterações não salvas: Ctrl+S salva; feche de novo em até 15 s para
// descartar".
void say_what_is_lost(ed_state* ed, const std::vector<int32_t>& tabs, ed_drop_request request) {
    const drop_kind& kind = s_kinds[request];
    std::string held = held_for(kind.repeat_ms);
    if (tabs.size() == 1) {
        const ed_tab& tab = ed->tabs[tabs[0]];
        ed_status(ed, false,
                  "A aba '%s' tem alterações não salvas: %s; %s de novo em até %s para descartar",
                  tab.name, how_to_keep(ed, tab, true), kind.again, held.c_str());
        return;
    }
    std::string names = tab_names(ed, tabs), hints;
    for (int32_t t : tabs) {
        std::string hint = how_to_keep(ed, ed->tabs[t], false);
        if (hints.find(hint) == std::string::npos) hints += (hints.empty() ? "" : ", ") + hint;
    }
    ed_status(ed, false,
              "As abas %s têm alterações não salvas: %s; %s de novo em até %s para descartar",
              names.c_str(), hints.c_str(), kind.again, held.c_str());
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
    uint32_t now = vm_now_ms(ed);
    armed_request& armed = s_armed[request];
    bool repeated =
        armed.ed == ed && armed.tab == tab && now - armed.at <= s_kinds[request].repeat_ms;
    if (tabs.empty() || repeated) {
        armed = armed_request{};
        return true;
    }
    armed = {ed, tab, now};
    say_what_is_lost(ed, tabs, request);
    return false;
}

std::string drop_note(const ed_state* ed, ed_drop_request request, int32_t tab) {
    if (request <= ED_DROP_NONE || request >= ED_DROP_KINDS) return "";
    std::vector<int32_t> tabs = unsaved_tabs(ed, request, tab);
    if (tabs.empty()) return "";
    return (tabs.size() == 1 ? "; descartadas as alterações não salvas da aba "
                             : "; descartadas as alterações não salvas das abas ") +
           tab_names(ed, tabs);
}

uint32_t drop_repeat_ms(ed_drop_request request) {
    return request > ED_DROP_NONE && request < ED_DROP_KINDS ? s_kinds[request].repeat_ms : 0;
}
