// Estimates of a pattern's nesting, size and compile work (see pattern_limits.h).
#include "pattern_limits.h"

#include <cstring>

namespace qv_regex_limits {

namespace {

constexpr int k_max_groups_deep = 256;
constexpr double k_max_size = 100000;
constexpr double k_max_work = 4000000;

struct estimate {
    double size = 0;    // nodes of the expanded pattern
    double work = 0;    // the compiler's work on them
    bool empty = true;  // may match the empty text
};

struct pattern_estimate {
    const char* p;
    int depth = 0;
    bool refused = false;

    estimate alternatives() {
        estimate total = branch();
        while (*p == '|' && !refused) {
            ++p;
            estimate b = branch();
            total.size += b.size;
            total.work += b.work;
            total.empty = total.empty || b.empty;
        }
        return total;
    }
    estimate branch() {
        estimate total;
        double run = 0;  // pieces in a row that may match nothing
        while (*p && *p != '|' && !(*p == ')' && depth > 0) && !refused) {
            estimate e = piece();
            run = e.empty ? run + 1 : 0;
            total.size += e.size;
            total.work += e.work + run;
            total.empty = total.empty && e.empty;
        }
        return total;
    }
    estimate piece() {
        estimate e = atom();
        bool repeated = false;
        for (;;) {
            char c = *p;
            bool interval = c == '{' && ((p[1] >= '0' && p[1] <= '9') || p[1] == ',');
            if (c != '*' && c != '?' && c != '+' && !interval) break;
            if (repeated) {
                refused = true;
                break;
            }
            repeated = true;
            if (c == '*' || c == '?') {
                ++p;
                e = {e.size + 1, e.work + 1, true};
            } else if (c == '+') {
                ++p;
                e = {e.size * 2 + 1, e.work * 2 + 1, e.empty};  // a+ is compiled as a a*
            } else {
                // {m,n} is m copies and n - m optional ones; "{,n}" has no lower bound.
                double least = -1, most = 0;
                for (++p; *p && *p != '}'; ++p) {
                    if (*p == ',' && least < 0) least = 0;
                    if (*p >= '0' && *p <= '9') {
                        double n = 0;
                        for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
                        if (least < 0) least = n;
                        most = n > most ? n : most;
                        if (*p == '}' || !*p) break;
                    }
                }
                if (*p == '}') ++p;
                if (least < 0) least = 0;
                double copies = most + 1;
                // Every copy that may match nothing is linked to all those after it: the work
                // grows with the square of their number, and more so when the piece itself
                // may match nothing.
                double optional = most > least ? most - least : 0;
                double chain =
                    e.empty ? 4 * copies * copies * e.size : optional * optional * e.size;
                e = {e.size * copies + 1, e.work * copies + chain + 1, e.empty || least == 0};
            }
        }
        if (e.size > k_max_size || e.work > k_max_work) refused = true;
        return e;
    }
    estimate atom() {
        char c = *p;
        if (c == '(') {
            ++p;
            if (++depth > k_max_groups_deep) {
                refused = true;
                return {};
            }
            estimate inner = alternatives();
            if (*p == ')') ++p;
            --depth;
            return {inner.size + 1, inner.work + 1, inner.empty};
        }
        if (c == '[') {
            const char* q = p + 1;
            if (*q == '^') ++q;
            if (*q == ']') ++q;
            while (*q && *q != ']') {
                if (*q == '[' && (q[1] == '.' || q[1] == ':' || q[1] == '=')) {
                    const char close[3] = {q[1], ']', '\0'};
                    const char* end = std::strstr(q + 2, close);
                    q = end ? end + 2 : q + std::strlen(q);
                } else {
                    ++q;
                }
            }
            p = *q ? q + 1 : q;
            return {1, 1, false};
        }
        if (c == '\\' && p[1]) {
            p += 2;
            return {1, 1, false};
        }
        ++p;
        return {1, 1, c == '^' || c == '$'};
    }
};

}  // namespace

bool pattern_within_limits(const char* pattern) {
    pattern_estimate e{pattern};
    estimate total;
    while (*e.p && !e.refused) {
        estimate part = e.alternatives();
        total.size += part.size;
        total.work += part.work;
        if (*e.p == ')') ++e.p;  // an unmatched ')' is the compiler's to report
    }
    return !e.refused && total.size <= k_max_size && total.work <= k_max_work;
}

}  // namespace qv_regex_limits
