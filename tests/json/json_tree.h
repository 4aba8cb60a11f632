// Tree comparison for the JSON round trip: parse, write, parse again gives the same tree.
#pragma once

#include <cmath>
#include <cstring>

#include "quovix/json.h"

namespace qv_json_test {

// True when `again` (the tree read back from the writer's text) equals `first`. Numbers
// compare bit for bit, except that a number out of the double range in `first` is written
// as null and so must come back as null.
inline bool same_tree(const qv_json_node* first, const qv_json_node* again) {
    if (first && first->kind == QV_JSON_NUMBER && !std::isfinite(first->u.number))
        return again && again->kind == QV_JSON_NULL;
    if (!first || !again || first->kind != again->kind) return false;
    switch (first->kind) {
    case QV_JSON_NULL: return true;
    case QV_JSON_BOOL: return first->boolean == again->boolean;
    case QV_JSON_NUMBER: {
        double a = first->u.number, b = again->u.number;
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case QV_JSON_STRING:
        return first->u.string.length == again->u.string.length &&
               std::memcmp(first->u.string.text, again->u.string.text, first->u.string.length) == 0;
    case QV_JSON_ARRAY:
        if (first->u.array.length != again->u.array.length) return false;
        for (uint32_t i = 0; i < first->u.array.length; ++i)
            if (!same_tree(first->u.array.items[i], again->u.array.items[i])) return false;
        return true;
    case QV_JSON_OBJECT:
        if (first->u.object.count != again->u.object.count) return false;
        for (uint32_t i = 0; i < first->u.object.count; ++i) {
            if (std::strcmp(first->u.object.keys[i], again->u.object.keys[i]) != 0) return false;
            if (!same_tree(first->u.object.values[i], again->u.object.values[i])) return false;
        }
        return true;
    default: return false;
    }
}

}  // namespace qv_json_test
