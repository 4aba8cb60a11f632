// What a toast shows, read from the draw list of the last frame and from its accessibility tree.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "input_fixture.h"
#include "quovix/a11y.h"
#include "quovix/draw.h"

// A toast as the user meets it: the lines drawn in its box, and what its alert reads out
// (its name, then the texts inside it, in order).
struct shown_toast {
    std::string text;  // what the toast holds
    std::vector<std::string> lines;
    std::string alert_name;
    std::vector<std::string> spoken;
};

// Whether the pieces, read in order (a piece may start after the spaces where the text was
// broken), are the whole text.
inline bool reads_as(const std::vector<std::string>& pieces, const std::string& text) {
    size_t pos = 0;
    for (const std::string& piece : pieces) {
        while (pos > 0 && pos < text.size() && text[pos] == ' ') ++pos;
        if (text.compare(pos, piece.size(), piece) != 0) return false;
        pos += piece.size();
    }
    return pos == text.size();
}

// The toast holding `part`, as the last frame drew it and published it.
inline shown_toast toast_with(Input& in, const std::string& part) {
    ed_state* ed = in.ed();
    shown_toast out;
    const ed_toast* toast = nullptr;
    for (int32_t i = 0; i < ed->toast_count; ++i)
        if (std::strstr(ed->toasts[i].text, part.c_str())) toast = &ed->toasts[i];
    EXPECT_NE(toast, nullptr) << "no toast holds " << part;
    if (!toast) return out;
    out.text = toast->text;
    // The texts drawn in its box after its own background (what was drawn under it before
    // is covered).
    std::istringstream lines(edh::draw_list(in.h));
    for (std::string line; std::getline(lines, line);) {
        unsigned kind;
        float x, y, w, h;
        int used = 0;
        if (std::sscanf(line.c_str(), "%u %f %f %f %f%n", &kind, &x, &y, &w, &h, &used) < 5)
            continue;
        if (kind == QV_DRAW_FILL_RRECT && std::fabs(x - toast->x) < 0.1f &&
            std::fabs(y - toast->y) < 0.1f && std::fabs(w - toast->w) < 0.1f) {
            out.lines.clear();
            continue;
        }
        if (kind != QV_DRAW_TEXT || x < toast->x || x >= toast->x + toast->w || y < toast->y ||
            y >= toast->y + toast->h)
            continue;
        std::string text = line.substr((size_t)used + 1);
        if ((unsigned char)text[0] == 0xEE || (unsigned char)text[0] == 0xEF) continue;  // icons
        out.lines.push_back(text);
    }
    const qv_a11y_tree* tree = ed->a11y_tree;
    for (int32_t i = 0; i < qv_a11y_count(tree); ++i) {
        const qv_a11y_node_rec* n = qv_a11y_node(tree, i);
        if (n->role != QV_A11Y_ALERT || n->x != toast->x || n->y != toast->y) continue;
        out.alert_name = n->name;
        out.spoken = {n->name};
        for (int32_t c = n->first_child; c >= 0; c = qv_a11y_node(tree, c)->next_sibling) {
            const qv_a11y_node_rec* part = qv_a11y_node(tree, c);
            if (part->role == QV_A11Y_TEXT) out.spoken.push_back(part->name);
        }
    }
    return out;
}
