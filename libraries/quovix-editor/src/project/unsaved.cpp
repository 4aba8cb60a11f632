// Unsaved work: which tabs hold changes that no file holds, and the request that would drop
// them asked again before it goes ahead. No dialog: the first request only says what would
// be lost and how to keep it; the same request repeated soon after goes ahead.
#include <cstdint>
#include <string>
#include <vector>

#include "layout/layout.h"
#include "project/project.h"
#include "vm/vm.h"

namespace {

// How long a refused request stays armed: its repetition within this goes ahead.
constexpr uint32_t k_repeat_ms = 5000;

struct saved_blocks {
    const ed_state* ed;
    const ed_block* blocks;  // the pool's array: it moves with the tab, not with its index
    uint64_t key;
};
std::vector<saved_blocks> s_saved;

struct armed_request {
    const ed_state* ed = nullptr;
    int32_t request = -1;
    int32_t tab = -1;
    uint32_t at = 0;
};
armed_request s_armed;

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
    h = key_mix(h, (uint64_t)(uint32_t)tab.group_count);
    for (int32_t g = 0; g < tab.group_count && g < ED_GROUPS; ++g) {
        const ed_group& box = tab.groups[g];
        h = key_mix_float(key_mix_float(h, box.x), box.y);
        h = key_mix_float(key_mix_float(h, box.w), box.h);
        h = key_mix_text(key_mix(h, (uint64_t)box.color), box.title, sizeof box.title);
    }
    return h;
}

bool has_blocks(const ed_pool& pool) {
    for (int32_t i = 0; i < pool.count; ++i)
        if (pool.blocks[i].used) return true;
    return false;
}

bool unsaved(const ed_state* ed, const ed_tab& tab) {
    return tab_unsaved(tab) || blocks_changed(ed, tab);
}

// How to keep what a tab holds.
const char* how_to_keep(const ed_tab& tab, bool alone) {
    if (tab.cls == ED_TAB_CODE) return alone ? "Ctrl+S salva" : "Ctrl+S salva o código";
    if (tab.cls == ED_TAB_IMAGE) return "Salvar na aba salva a imagem";
    return "Salvar no menu guarda os blocos";
}

// "A aba 'x.c' tem alterações não salvas: Ctrl+S salva; feche de novo para descartar".
void say_what_is_lost(ed_state* ed, const std::vector<int32_t>& tabs, const char* again) {
    if (tabs.size() == 1) {
        const ed_tab& tab = ed->tabs[tabs[0]];
        ed_status(ed, false, "A aba '%s' tem alterações não salvas: %s; %s de novo para descartar",
                  tab.name, how_to_keep(tab, true), again);
        return;
    }
    std::string names, hints;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const ed_tab& tab = ed->tabs[tabs[i]];
        if (i && names.size() + std::string(tab.name).size() > 90) {
            names += " e mais " + std::to_string(tabs.size() - i);
            break;
        }
        names += (i ? ", '" : "'") + std::string(tab.name) + "'";
    }
    for (int32_t t : tabs) {
        std::string hint = how_to_keep(ed->tabs[t], false);
        if (hints.find(hint) == std::string::npos) hints += (hints.empty() ? "" : ", ") + hint;
    }
    ed_status(ed, false, "As abas %s têm alterações não salvas: %s; %s de novo para descartar",
              names.c_str(), hints.c_str(), again);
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

void blocks_forget(const ed_state* ed) {
    std::erase_if(s_saved, [&](const saved_blocks& s) { return s.ed == ed; });
    if (s_armed.ed == ed) s_armed = armed_request{};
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
    std::vector<int32_t> tabs;
    for (int32_t t = 0; t < ed->tab_count && t < ED_MAX_TABS; ++t)
        if ((tab < 0 || t == tab) && unsaved(ed, ed->tabs[t])) tabs.push_back(t);
    uint32_t now = vm_now_ms(ed);
    bool repeated = s_armed.ed == ed && s_armed.request == request && s_armed.tab == tab &&
                    now - s_armed.at <= k_repeat_ms;
    if (tabs.empty() || repeated) {
        s_armed = armed_request{};
        return true;
    }
    s_armed = {ed, request, tab, now};
    bool opens = request == ED_DROP_OPEN_PROJECT || request == ED_DROP_OPEN_CODE;
    say_what_is_lost(ed, tabs, opens ? "abra" : "feche");
    return false;
}
