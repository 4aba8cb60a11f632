// The byte-pair tokenizer shared by every tokenizer block: training on a text, encoding
// and decoding symbols (1..V), and the QVBPE1 file of its merges.
#include "ai_internal.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvai {

namespace {

// All the bytes of every token together may take at most this much memory.
constexpr uint64_t k_bpe_max_total = uint64_t(1) << 26;

// Both halves are zero-based token ids. Merge i creates id 256 + i and may refer only to smaller
// ids, which build_tokens relies on.
struct merge {
    int32_t left, right;
};

// Owns its arrays through plain pointers, with no destructor, so copying the struct shares them.
// tok and tok_len hold 256 + merge_n entries, or are null while the strings are not built.
struct tokenizer {
    merge* merges = nullptr;
    int32_t merge_n = 0;
    char** tok = nullptr;
    int32_t* tok_len = nullptr;
};

// One instance serves every call and no lock guards it, so training, loading or resetting must not
// overlap with other uses.
tokenizer s_bpe;
// Holds the latest failure text. A later success does not clear it, and ai_bpe_error returns this
// buffer itself, so the next failure overwrites what the caller sees.
char s_error[640];

// The text goes through "%s" because it can contain a path, whose percent signs must not be read
// as formats.
void report(const char* text) {
    std::snprintf(s_error, sizeof s_error, "%s", text);
    if (A) A->set_error("%s", text);
}

// The loop bound comes from merge_n, so this must run before merge_n changes. Null entries left by
// a half-finished build are fine for free.
void free_tokens(tokenizer& t) {
    if (t.tok)
        for (int32_t i = 0; i < 256 + t.merge_n; ++i) std::free(t.tok[i]);
    std::free(t.tok);
    std::free(t.tok_len);
    t.tok = nullptr;
    t.tok_len = nullptr;
}

// Strings go first, while merge_n still tells how many there are. What remains is a usable
// tokenizer of the 256 single bytes.
void free_all(tokenizer& t) {
    free_tokens(t);
    std::free(t.merges);
    t.merges = nullptr;
    t.merge_n = 0;
}

// Token strings from the merges; lengths are checked in 64 bits against a cap per token
// and a cap on them all, so a hostile list of merges cannot demand exponential memory.
bool build_tokens(tokenizer& t) {
    free_tokens(t);
    int32_t n = 256 + t.merge_n;
    // Zeroed arrays let free_tokens clean up after a failure at any point of the loop below.
    t.tok = static_cast<char**>(std::calloc(static_cast<size_t>(n), sizeof(char*)));
    t.tok_len = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (!t.tok || !t.tok_len) {
        free_tokens(t);
        report("sem memória");
        return false;
    }
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        uint64_t len = 1;
        if (i >= 256) {
            const merge& m = t.merges[i - 256];
            // Both halves have smaller ids, so their lengths and strings are already in place.
            len = static_cast<uint64_t>(t.tok_len[m.left]) +
                  static_cast<uint64_t>(t.tok_len[m.right]);
        }
        // The caps are tested before the allocation. A chain that keeps merging a token with
        // itself doubles each time: 20 merges reach exactly 2^20 bytes and pass, the 21st is
        // refused.
        total += len;
        if (len > k_bpe_max_token || total > k_bpe_max_total) {
            char text[160];
            std::snprintf(text, sizeof text, "o símbolo %d do tokenizador passa de %llu bytes",
                          i + 1,
                          static_cast<unsigned long long>(len > k_bpe_max_token ? k_bpe_max_token
                                                                                : k_bpe_max_total));
            free_tokens(t);
            report(text);
            return false;
        }
        t.tok[i] = static_cast<char*>(std::malloc(len));
        if (!t.tok[i]) {
            free_tokens(t);
            report("sem memória");
            return false;
        }
        t.tok_len[i] = static_cast<int32_t>(len);
        // Token strings carry no terminator and may contain a zero byte, so tok_len is the only
        // measure of their size.
        if (i < 256) {
            t.tok[i][0] = static_cast<char>(i);
        } else {
            const merge& m = t.merges[i - 256];
            std::memcpy(t.tok[i], t.tok[m.left], static_cast<size_t>(t.tok_len[m.left]));
            std::memcpy(t.tok[i] + t.tok_len[m.left], t.tok[m.right],
                        static_cast<size_t>(t.tok_len[m.right]));
        }
    }
    return true;
}

// Rewrites ids in place, each non-overlapping (left, right) becoming id; the new length.
size_t apply_merge(int32_t* ids, size_t len, int32_t left, int32_t right, int32_t id) {
    // The write position cannot overtake the read position, so no second buffer is needed.
    size_t out = 0;
    for (size_t k = 0; k < len; ++k) {
        if (k + 1 < len && ids[k] == left && ids[k + 1] == right) {
            ids[out++] = id;
            // Skips the right half so it cannot start another pair: (a, a, a) with the pair (a, a)
            // becomes (id, a).
            ++k;
        } else {
            ids[out++] = ids[k];
        }
    }
    return out;
}

// A key of 0 marks an empty slot, which is why the stored keys are the pair plus one.
struct pair_slot {
    uint64_t key;
    uint32_t count;
};

}  // namespace

void ai_bpe_reset() { free_all(s_bpe); }

int32_t ai_bpe_vocab() { return 256 + s_bpe.merge_n; }

int32_t ai_bpe_merge_count() { return s_bpe.merge_n; }

void ai_bpe_merge(int32_t i, int32_t* left, int32_t* right) {
    *left = i >= 0 && i < s_bpe.merge_n ? s_bpe.merges[i].left : -1;
    *right = i >= 0 && i < s_bpe.merge_n ? s_bpe.merges[i].right : -1;
}

const char* ai_bpe_error() { return s_error; }

// Repeatedly counts neighbouring pairs and replaces the most frequent one with a new id, until the
// requested count is reached or no pair repeats. The old tokenizer is dropped at the start, so a
// failure leaves plain bytes, not the previous merges.
bool ai_bpe_train(const char* text, int64_t merges) {
    free_all(s_bpe);
    size_t len = text ? std::strlen(text) : 0;
    // No text of L bytes can give more than L - 1 merges: room for those, not for the ask.
    int64_t room = merges < 1 ? 1 : merges;
    if (len <= 1)
        room = 1;
    else if (static_cast<uint64_t>(room) > len - 1)
        room = static_cast<int64_t>(len - 1);
    auto* ids = static_cast<int32_t*>(scratch((len + 1) * sizeof(int32_t)));
    s_bpe.merges = static_cast<merge*>(scratch(static_cast<size_t>(room) * sizeof(merge)));
    if (!ids || !s_bpe.merges) {
        std::free(ids);
        free_all(s_bpe);
        report("sem memória");
        return false;
    }
    for (size_t i = 0; i < len; ++i) ids[i] = static_cast<unsigned char>(text[i]);
    // A power of two lets p - 1 serve as the index mask. At most len - 1 distinct pairs fill less
    // than half of the table, so probing always meets an empty slot. For len = 10 the bound is 36
    // and p is 64.
    uint64_t p = 1;
    while (p < 2 * static_cast<uint64_t>(len) + 16) p <<= 1;
    auto* table = static_cast<pair_slot*>(scratch(p * sizeof(pair_slot)));
    if (!table) {
        std::free(ids);
        free_all(s_bpe);
        report("sem memória");
        return false;
    }
    for (int64_t r = 1; r <= merges && r <= room && len > 1; ++r) {
        // The previous replacement changed the pairs, so counting starts afresh each round.
        std::memset(table, 0, p * sizeof(pair_slot));
        uint64_t best_key = 0;
        uint32_t best_count = 1;
        for (size_t q = 0; q + 1 < len; ++q) {
            // The left id takes the high 32 bits and the right id the low ones; adding one keeps
            // the pair (0, 0) apart from an empty slot.
            uint64_t key =
                ((static_cast<uint64_t>(ids[q]) << 32) | static_cast<uint32_t>(ids[q + 1])) + 1;
            uint64_t slot = ((key * 0x9E3779B97F4A7C15ull) >> 20) & (p - 1);
            while (table[slot].key && table[slot].key != key) slot = (slot + 1) & (p - 1);
            table[slot].key = key;
            uint32_t c = ++table[slot].count;
            // Equal counts go to the smaller key, meaning the smaller left id and then the smaller
            // right id, so the choice does not depend on where the pairs stand in the text.
            if (c > best_count || (c == best_count && key < best_key)) {
                best_count = c;
                best_key = key;
            }
        }
        // The count starts at 1, so pairs seen once are not chosen. "abab" first merges (a, b),
        // leaving (256, 256), whose single pair then ends the training.
        if (best_count < 2) break;
        uint64_t pair = best_key - 1;
        merge m = {static_cast<int32_t>(pair >> 32), static_cast<int32_t>(pair & 0xffffffffu)};
        s_bpe.merges[r - 1] = m;
        s_bpe.merge_n = static_cast<int32_t>(r);
        // Round r stores merge r - 1, so its id is 255 + r, the same 256 + i that encoding uses.
        len = apply_merge(ids, len, m.left, m.right, 255 + static_cast<int32_t>(r));
    }
    std::free(table);
    std::free(ids);
    if (build_tokens(s_bpe)) return true;
    free_all(s_bpe);
    return false;
}

// Returns an array the caller must free. Empty or null text also gives null, with a count of 0 and
// no message, so null alone does not mean failure.
int32_t* ai_bpe_encode(const char* text, size_t* count) {
    *count = 0;
    size_t len = text ? std::strlen(text) : 0;
    if (len == 0) return nullptr;
    auto* ids = static_cast<int32_t*>(scratch(len * sizeof(int32_t)));
    if (!ids) {
        report("sem memória");
        return nullptr;
    }
    for (size_t i = 0; i < len; ++i) ids[i] = static_cast<unsigned char>(text[i]);
    // Merges run in training order, because later ones refer to ids that earlier ones create.
    for (int32_t i = 0; i < s_bpe.merge_n && len >= 2; ++i)
        len = apply_merge(ids, len, s_bpe.merges[i].left, s_bpe.merges[i].right, 256 + i);
    // Symbols outside are numbered from 1, so the byte 'a' (97), when left unmerged, becomes 98.
    for (size_t i = 0; i < len; ++i) ids[i] += 1;
    *count = len;
    return ids;
}

// Measures first, then copies. Ids outside 1..V are skipped in both passes, and the two range
// tests must agree or the copy would not fit the buffer. The caller frees the result.
char* ai_bpe_decode(const int32_t* ids, size_t count) {
    // The strings do not exist before the first training or load, nor after a reset, so they are
    // built on demand.
    if (!s_bpe.tok && !build_tokens(s_bpe)) return nullptr;
    int32_t vocab = 256 + s_bpe.merge_n;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        // Widened before the subtraction, so the smallest 32-bit id cannot overflow.
        int64_t index = static_cast<int64_t>(ids[i]) - 1;
        if (index >= 0 && index < vocab) total += static_cast<uint64_t>(s_bpe.tok_len[index]);
        if (total > k_bpe_decode_cap) {
            char text[128];
            std::snprintf(text, sizeof text, "texto decodificado grande demais (mais de %zu bytes)",
                          k_bpe_decode_cap);
            report(text);
            return nullptr;
        }
    }
    auto* out = static_cast<char*>(scratch(static_cast<size_t>(total) + 1));
    if (!out) {
        report("sem memória");
        return nullptr;
    }
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        int64_t index = static_cast<int64_t>(ids[i]) - 1;
        if (index < 0 || index >= vocab) continue;
        std::memcpy(out + at, s_bpe.tok[index], static_cast<size_t>(s_bpe.tok_len[index]));
        at += static_cast<size_t>(s_bpe.tok_len[index]);
    }
    // Symbol 1 decodes to a zero byte, so a reader that stops at the terminator may see a shorter
    // text than was written.
    out[at] = '\0';
    return out;
}

// Stores only the pairs, one per line and in order, because the strings can be rebuilt from them.
bool ai_bpe_save(const char* path) {
    std::string text = "QVBPE1\n" + std::to_string(s_bpe.merge_n) + "\n";
    for (int32_t i = 0; i < s_bpe.merge_n; ++i)
        text += std::to_string(s_bpe.merges[i].left) + " " + std::to_string(s_bpe.merges[i].right) +
                "\n";
    if (quovix::util::write_file_atomic(path, text.data(), text.size(), ".bpe-") ==
        quovix::util::write_status::ok)
        return true;
    char msg[1400];
    std::snprintf(msg, sizeof msg, "não abriu '%s' para gravar", path);
    report(msg);
    return false;
}

// The file is read into a tokenizer of its own, which replaces the current one only when
// it is whole: a bad file leaves the loaded tokenizer as it was.
bool ai_bpe_load(const char* path) {
    char msg[1400];
    // Only a regular file is read: a FIFO would block and a device never ends.
    int64_t size = 0;
    const char* why = "";
    FILE* f = quovix::util::open_regular_file(path, &size, &why);
    if (!f) {
        std::snprintf(msg, sizeof msg, "não abriu '%s': %s", path, why);
        report(msg);
        return false;
    }
    char word[16];
    int n = 0;
    // The width 15 leaves room for the terminator in word, and the count is bounded before it
    // sizes an allocation.
    if (std::fscanf(f, "%15s %d", word, &n) != 2 || std::strcmp(word, "QVBPE1") != 0 || n < 0 ||
        n > k_bpe_max_merges) {
        std::fclose(f);
        std::snprintf(msg, sizeof msg, "'%s' não é um tokenizador BPE", path);
        report(msg);
        return false;
    }
    tokenizer t;
    t.merges = static_cast<merge*>(scratch(static_cast<size_t>(n > 0 ? n : 1) * sizeof(merge)));
    if (!t.merges) {
        std::fclose(f);
        report("sem memória");
        return false;
    }
    for (int i = 0; i < n; ++i) {
        long long left = -1, right = -1;
        // Merge i may use bytes and earlier merges only: up to 255 for the first, 256 for the
        // second. build_tokens reads the halves' lengths without checking them again.
        if (std::fscanf(f, "%lld %lld", &left, &right) != 2 || left < 0 || right < 0 ||
            left > 255 + i || right > 255 + i) {
            std::fclose(f);
            free_all(t);
            std::snprintf(msg, sizeof msg, "'%s' está corrompido (fusão %d)", path, i + 1);
            report(msg);
            return false;
        }
        t.merges[i] = {static_cast<int32_t>(left), static_cast<int32_t>(right)};
        t.merge_n = i + 1;
    }
    std::fclose(f);
    if (!build_tokens(t)) {
        char why[640];
        std::snprintf(why, sizeof why, "%s", s_error);
        free_all(t);
        std::snprintf(msg, sizeof msg, "'%s' foi recusado: %s", path, why);
        report(msg);
        return false;
    }
    // The old tokenizer goes only after the new one is complete. The assignment hands over t's
    // arrays, so t must not be freed afterwards.
    free_all(s_bpe);
    s_bpe = t;
    return true;
}

}  // namespace qvai
