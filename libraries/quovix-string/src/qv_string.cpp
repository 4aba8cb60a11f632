// Texts: operations that count in letters (UTF-8 code points), case mapping for ASCII
// and Latin-1, splitting into lists, and letter codes. The blocks are thin wrappers
// around the exported routines.
#include "qv_string.h"
#include "quovix.h"
#include "quovix/util/text.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using quovix::util::is_c_space;

// No text result grows past this; a larger one fails like an allocation would.
constexpr size_t k_text_cap = size_t{256} << 20;
// Applies to eval_repeat alone, and is far below k_text_cap because a short text and a large count
// are enough to ask for a huge result.
constexpr size_t k_repeat_cap = size_t{1} << 20;

const char* or_empty(const char* text) { return text ? text : ""; }

// Bytes of the letter at p: a lead byte announces 2 to 4, anything else is one byte.
// Never steps over the terminating zero.
size_t letter_size(const char* p) {
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass
    // the ASCII test.
    unsigned char c = static_cast<unsigned char>(*p);
    size_t n = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 1;
    // Starts at 1 without looking at p[0], so callers must check for the end of the text first. A
    // text cut off after the lead byte of a three-byte letter gives 1, not 3.
    size_t i = 1;
    while (i < n && p[i]) ++i;
    return i;
}

// The source need not end at n, which lets callers cut a piece out of a longer text. The result is
// always terminated and belongs to the caller.
char* copy_bytes(const char* p, size_t n) {
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    std::memcpy(out, p, n);
    out[n] = '\0';
    return out;
}

// Maps ASCII letters and the two-byte Latin-1 letters (lead byte 0xC3); every other byte
// is copied, so letters outside Latin-1, and ß and ÿ, keep their case.
char* map_case(const char* text, bool upper) {
    text = or_empty(text);
    size_t n = std::strlen(text);
    // Both mappings keep the byte count, so the copy can be changed in place.
    char* out = copy_bytes(text, n);
    if (!out) return nullptr;
    for (char* p = out; *p;) {
        size_t k = letter_size(p);
        auto c = static_cast<unsigned char>(p[0]);
        if (k == 1) {
            if (upper && c >= 'a' && c <= 'z') p[0] = static_cast<char>(c - 32);
            if (!upper && c >= 'A' && c <= 'Z') p[0] = static_cast<char>(c + 32);
        } else if (k == 2 && c == 0xC3) {
            auto d = static_cast<unsigned char>(p[1]);
            // The second byte of an upper-case letter is 0x20 below its lower-case one: é (C3 A9)
            // becomes É (C3 89). 0xB7 is the division sign, which has no case.
            if (upper && d >= 0xA0 && d <= 0xBE && d != 0xB7) p[1] = static_cast<char>(d - 0x20);
            // Stops at 0x9E because 0x9F is ß, and skips 0x97, the multiplication sign.
            if (!upper && d >= 0x80 && d <= 0x9E && d != 0x97) p[1] = static_cast<char>(d + 0x20);
        }
        p += k;
    }
    return out;
}

}  // namespace

// The routines other code may call; the blocks below are thin wrappers around them.

QV_EXTERN_C QV_EXPORT int64_t qv_string_length(const char* text) {
    // Counts steps, not bytes: "ação" takes 6 bytes but gives 4.
    int64_t n = 0;
    for (const char* p = or_empty(text); *p; p += letter_size(p)) ++n;
    return n;
}

QV_EXTERN_C QV_EXPORT char* qv_string_upper(const char* text) { return map_case(text, true); }

QV_EXTERN_C QV_EXPORT char* qv_string_lower(const char* text) { return map_case(text, false); }

// Walks the text twice by letters, first to the start and then to the end, and copies the bytes
// between. For "ação" with 2 and 3, p stops at ç and end after ã, giving "çã". A start past the
// end leaves both on the terminator, so the result is empty.
QV_EXTERN_C QV_EXPORT char* qv_string_sub(const char* text, int64_t a, int64_t b) {
    text = or_empty(text);
    // Clamped before the comparison with b, so a range of 0 to 2 gives the first two letters while
    // 0 to 0 gives none.
    if (a < 1) a = 1;
    if (b < a) return copy_bytes("", 0);
    const char* p = text;
    for (int64_t i = 1; i < a && *p; ++i) p += letter_size(p);
    const char* end = p;
    // The test for the end of the text stops the loop long before i could overflow, even when b is
    // INT64_MAX.
    for (int64_t i = a; i <= b && *end; ++i) end += letter_size(end);
    return copy_bytes(p, static_cast<size_t>(end - p));
}

QV_EXTERN_C QV_EXPORT int64_t qv_string_find(const char* text, const char* pattern) {
    text = or_empty(text);
    if (!pattern || !*pattern) return 0;
    const char* hit = std::strstr(text, pattern);
    if (!hit) return 0;
    // strstr gives a byte offset, so the letters before the match are counted again from the
    // start. For "ã" in "ação" the match is at byte 3, two letters are passed, and the result is
    // 3.
    int64_t n = 0;
    const char* p = text;
    while (p < hit) {
        p += letter_size(p);
        ++n;
    }
    return p == hit ? n + 1 : n;  // a match inside a letter belongs to that letter
}

QV_EXTERN_C QV_EXPORT char* qv_string_replace(const char* text, const char* pattern,
                                              const char* replacement) {
    text = or_empty(text);
    replacement = or_empty(replacement);
    size_t len = std::strlen(text);
    if (!pattern || !*pattern) return copy_bytes(text, len);
    size_t plen = std::strlen(pattern), rlen = std::strlen(replacement);
    // First pass: count, so the result is sized exactly (and checked) before copying.
    size_t count = 0;
    // Moving on by the whole pattern keeps matches from overlapping: "aa" occurs once in "aaa".
    // The copying loop must step the same way, or the size counted here would not fit what it
    // writes.
    for (const char* p = text; (p = std::strstr(p, pattern)); p += plen) ++count;
    // In "banana", replacing "an" with "x" finds 2 matches: 6 - 4 leaves 2 bytes, and 2 more for
    // the replacements make 4, for "bxxa".
    size_t size = len - count * plen;
    // Dividing compares against the cap without first forming the product. An empty replacement
    // skips the test, as it would divide by zero and can only shrink the text.
    if (rlen && count > (k_text_cap - size) / rlen) return nullptr;
    size += count * rlen;
    char* out = static_cast<char*>(std::malloc(size + 1));
    if (!out) return nullptr;
    char* q = out;
    const char* p = text;
    // Searches the source and never the output, so replacing "a" with "aa" still ends.
    for (const char* hit; (hit = std::strstr(p, pattern)); p = hit + plen) {
        std::memcpy(q, p, static_cast<size_t>(hit - p));
        q += hit - p;
        std::memcpy(q, replacement, rlen);
        q += rlen;
    }
    // The extra byte carries the terminator along with the tail after the last match.
    std::memcpy(q, p, std::strlen(p) + 1);
    return out;
}

QV_EXTERN_C QV_EXPORT char* qv_string_trim(const char* text) {
    text = or_empty(text);
    while (is_c_space(*text)) ++text;
    // Measured after the leading spaces are skipped, so n counts from the new start. A text of
    // spaces alone is already empty here, and the n > 0 test keeps the next loop from reading
    // before it.
    size_t n = std::strlen(text);
    while (n > 0 && is_c_space(text[n - 1])) --n;
    return copy_bytes(text, n);
}

QV_EXTERN_C QV_EXPORT char* qv_string_reverse(const char* text) {
    text = or_empty(text);
    size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    // Fills the buffer from its end. Each letter moves as a block with its bytes in order, so "aé"
    // becomes "éa" and not broken UTF-8. The letter sizes add up to n, so q finishes exactly at
    // out.
    char* q = out + n;
    *q = '\0';
    for (const char* p = text; *p;) {
        size_t k = letter_size(p);
        q -= k;
        std::memcpy(q, p, k);
        p += k;
    }
    return out;
}

// Asks the parser itself, so no second set of number rules has to be kept in step here.
QV_EXTERN_C QV_EXPORT bool qv_string_is_number(const char* text) {
    return qv_text_to_number(text, nullptr);
}

namespace {

// The output of a routine: its text, or the empty text when it could not make one.
void set_text(qv_block* b, char* text) {
    // The value is built from text, so the free must come after this line.
    qv_block_set_output(b, 0, qv_value_text(text ? text : ""));
    std::free(text);
    b->dirty = 0;
}

// Also the output of the yes/no blocks, whose bool arrives as 0 or 1. Like set_text, it clears
// dirty, so an eval function that ends in either helper has nothing left to do.
void set_integer(qv_block* b, int64_t n) {
    qv_block_set_output(b, 0, qv_value_integer(n));
    b->dirty = 0;
}

// Callers pass the result straight to strlen, strstr and the like without a null check.
const char* text_in(qv_block* b, qv_rt* rt, uint32_t i) { return qv_block_input_text(b, rt, i); }

// A position read as a number and truncated. Past the 64-bit range it saturates, so a
// huge "ate" still means the end of the text; not a number counts as the smallest.
int64_t position_in(qv_block* b, qv_rt* rt, uint32_t i) {
    double x = qv_block_input_number(b, rt, i, NAN);
    // NaN is false in every comparison, so without its own test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(x) || x < -9223372036854775808.0) return INT64_MIN;
    // The bound is 2 to the 63rd, one above INT64_MAX, because a double cannot hold INT64_MAX
    // itself.
    if (x >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(x);
}

// A range of one letter. Position 0 or below gives the empty text, because qv_string_sub raises
// the start to 1 and the end then lies before it.
void eval_letter(qv_block* b, qv_rt* rt) {
    int64_t n = position_in(b, rt, 1);
    set_text(b, qv_string_sub(text_in(b, rt, 0), n, n));
}

void eval_repeat(qv_block* b, qv_rt* rt) {
    const char* text = text_in(b, rt, 0);
    double count = qv_block_input_number(b, rt, 1, 0.0);
    size_t len = std::strlen(text);
    size_t n = 0;
    // An empty text would divide by zero below. A count under 1, or NaN, also leaves n at 0 and
    // the result empty.
    if (len > 0 && count >= 1.0) {
        // At most 1 MiB of result, decided before anything is allocated.
        size_t most = k_repeat_cap / len;
        // Compared as doubles before the cast, since a count such as 1e300 does not fit size_t.
        // For a 3-byte text most is 349525; a count of 2.7 is cut to 2.
        n = count >= static_cast<double>(most) ? most : static_cast<size_t>(count);
    }
    char* out = static_cast<char*>(std::malloc(n * len + 1));
    if (out) {
        for (size_t i = 0; i < n; ++i) std::memcpy(out + i * len, text, len);
        out[n * len] = '\0';
    }
    set_text(b, out);
}

void eval_split(qv_block* b, qv_rt* rt) {
    const char* text = text_in(b, rt, 0);
    const char* sep = text_in(b, rt, 1);
    qv_json_node* list = qv_json_array();
    size_t sep_len = std::strlen(sep);
    bool ok = list != nullptr;
    // The empty separator needs its own branch: strstr would match it at p every time and the
    // other loop would never advance. Here each letter becomes an item.
    if (ok && *text && sep_len == 0) {
        for (const char* p = text; ok && *p;) {
            size_t k = letter_size(p);
            qv_json_node* item = qv_json_string_len(p, k);
            ok = item && qv_json_array_push(list, item);
            qv_json_release(item);
            p += k;
        }
    } else if (ok && *text) {
        const char* p = text;
        // Adds the piece before each separator and then the tail, so empty pieces are kept: "a,,b"
        // gives "a", "" and "b", and "a," gives "a" and "". An empty text never gets here and
        // gives an empty list.
        for (;;) {
            const char* hit = std::strstr(p, sep);
            size_t n = hit ? static_cast<size_t>(hit - p) : std::strlen(p);
            qv_json_node* item = qv_json_string_len(p, n);
            ok = item && qv_json_array_push(list, item);
            // Runs whether or not the push worked, so a failed push does not leak the item.
            qv_json_release(item);
            if (!ok || !hit) break;
            p = hit + sep_len;
        }
    }
    // A failure partway still outputs the items gathered so far; only a list that could not be
    // created gives no value.
    qv_block_set_output(b, 0, list ? qv_value_json(list) : qv_value_none());
    qv_json_release(list);
    b->dirty = 0;
}

// Lowers copies of both texts, so É matches é, while letters outside Latin-1 must match exactly.
// An empty pattern counts as contained, unlike in qv_string_find, where it gives 0. Running out of
// memory gives 0.
void eval_contains(qv_block* b, qv_rt* rt) {
    char* text = qv_string_lower(text_in(b, rt, 0));
    char* pattern = qv_string_lower(text_in(b, rt, 1));
    set_integer(b, text && pattern && std::strstr(text, pattern) != nullptr);
    std::free(text);
    std::free(pattern);
}

void eval_starts(qv_block* b, qv_rt* rt) {
    const char* text = text_in(b, rt, 0);
    const char* pattern = text_in(b, rt, 1);
    // Comparing only the pattern's bytes makes this a prefix test. A shorter text differs at its
    // terminator, and an empty pattern matches. Case counts here, unlike in eval_contains.
    set_integer(b, std::strncmp(text, pattern, std::strlen(pattern)) == 0);
}

void eval_ends(qv_block* b, qv_rt* rt) {
    const char* text = text_in(b, rt, 0);
    const char* pattern = text_in(b, rt, 1);
    size_t n = std::strlen(text), k = std::strlen(pattern);
    // The length test comes first because a longer pattern would put the start of the comparison
    // before the text.
    set_integer(b, n >= k && std::memcmp(text + n - k, pattern, k) == 0);
}

void eval_is_number(qv_block* b, qv_rt* rt) {
    set_integer(b, qv_string_is_number(text_in(b, rt, 0)));
}

void eval_isempty(qv_block* b, qv_rt* rt) {
    const char* p = text_in(b, rt, 0);
    while (is_c_space(*p)) ++p;
    set_integer(b, *p == '\0');
}

// Any value's full text; lists and other JSON values give their JSON text.
void eval_from(qv_block* b, qv_rt* rt) {
    set_text(b, qv_value_to_string(qv_block_get_input(b, rt, 0)));
}

// Decodes the first letter, from its lead byte and the 6 low bits of each byte after it. An empty
// text gives 0, the value of its terminator.
void eval_code(qv_block* b, qv_rt* rt) {
    const auto* p = reinterpret_cast<const unsigned char*>(text_in(b, rt, 0));
    int64_t code = p[0];
    int extra = p[0] < 0x80             ? 0
                : (p[0] & 0xE0) == 0xC0 ? 1
                : (p[0] & 0xF0) == 0xE0 ? 2
                : (p[0] & 0xF8) == 0xF0 ? 3
                                        : 0;
    if (extra) {
        // Keeps the lead byte's own bits: 5, 4 or 3 of them for 1, 2 or 3 extra bytes. For ç (C3
        // A7) that is 3, and 3 * 64 + 39 gives 231.
        int64_t decoded = p[0] & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            // The terminator fails this test too, so a text cut short is never read past its end.
            if ((p[i] & 0xC0) != 0x80) {
                decoded = -1;  // a byte it announced is missing: the first byte's value
                break;
            }
            decoded = (decoded << 6) | (p[i] & 0x3F);
        }
        if (decoded >= 0) code = decoded;
    }
    set_integer(b, code);
}

void eval_from_code(qv_block* b, qv_rt* rt) {
    double x = std::trunc(qv_block_input_number(b, rt, 0, 0.0));
    // Four bytes at most plus the terminator; the zero fill terminates shorter letters and makes a
    // rejected code the empty text.
    char out[5] = {};
    // Leaves out 0, which would end the text, the surrogates, which UTF-8 does not encode, and
    // NaN, which fails both comparisons.
    if (x >= 1 && x <= 0x10FFFF && !(x >= 0xD800 && x <= 0xDFFF)) {
        auto c = static_cast<uint32_t>(x);
        if (c < 0x80) {
            out[0] = static_cast<char>(c);
        } else if (c < 0x800) {
            // The reverse of eval_code: 231 splits into 3 and 39, giving C3 A7.
            out[0] = static_cast<char>(0xC0 | (c >> 6));
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // For 8364, the euro sign, the three parts are 2, 2 and 44, giving E2 82 AC.
            out[0] = static_cast<char>(0xE0 | (c >> 12));
            out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out[0] = static_cast<char>(0xF0 | (c >> 18));
            out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Does not go through set_text, which would call free on this stack array.
    qv_block_set_output(b, 0, qv_value_text(out));
    b->dirty = 0;
}

// The blocks named after an exported routine call it on their input texts.
void eval_upper(qv_block* b, qv_rt* rt) { set_text(b, qv_string_upper(text_in(b, rt, 0))); }
void eval_lower(qv_block* b, qv_rt* rt) { set_text(b, qv_string_lower(text_in(b, rt, 0))); }
// Because position_in saturates, a huge end reaches the last letter, and an end that is not a
// number gives the empty text.
void eval_sub(qv_block* b, qv_rt* rt) {
    int64_t from = position_in(b, rt, 1), to = position_in(b, rt, 2);
    set_text(b, qv_string_sub(text_in(b, rt, 0), from, to));
}
void eval_length(qv_block* b, qv_rt* rt) { set_integer(b, qv_string_length(text_in(b, rt, 0))); }
void eval_find(qv_block* b, qv_rt* rt) {
    // Read in its own statement, which fixes the order in which the inputs are evaluated; C++
    // leaves the order of call arguments open.
    const char* text = text_in(b, rt, 0);
    set_integer(b, qv_string_find(text, text_in(b, rt, 1)));
}
void eval_replace(qv_block* b, qv_rt* rt) {
    const char* text = text_in(b, rt, 0);
    const char* pattern = text_in(b, rt, 1);
    set_text(b, qv_string_replace(text, pattern, text_in(b, rt, 2)));
}
void eval_trim(qv_block* b, qv_rt* rt) { set_text(b, qv_string_trim(text_in(b, rt, 0))); }
void eval_reverse(qv_block* b, qv_rt* rt) { set_text(b, qv_string_reverse(text_in(b, rt, 0))); }

// In these tables the place of a port is the index that the eval functions read, so reordering
// entries means changing those functions too.
const qv_port_desc s_text[] = {{"texto", QV_TEXT}};
const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc s_sub_in[] = {{"texto", QV_TEXT}, {"de", QV_INTEGER}, {"ate", QV_INTEGER}};
// Shared by String.Letter, where n is a position, and String.Repeat, where it is a count.
const qv_port_desc s_text_n[] = {{"texto", QV_TEXT}, {"n", QV_INTEGER}};
const qv_port_desc s_number_out[] = {{"numero", QV_INTEGER}};
const qv_port_desc s_text_piece[] = {{"texto", QV_TEXT}, {"trecho", QV_TEXT}};
const qv_port_desc s_replace_in[] = {{"texto", QV_TEXT}, {"trecho", QV_TEXT}, {"por", QV_TEXT}};
const qv_port_desc s_split_in[] = {{"texto", QV_TEXT}, {"separador", QV_TEXT}};
const qv_port_desc s_list_out[] = {{"lista", QV_JSON}};
const qv_port_desc s_contains_out[] = {{"contém?", QV_INTEGER}};
const qv_port_desc s_starts_out[] = {{"começa?", QV_INTEGER}};
const qv_port_desc s_ends_out[] = {{"termina?", QV_INTEGER}};
const qv_port_desc s_is_number_out[] = {{"é número?", QV_INTEGER}};
const qv_port_desc s_empty_out[] = {{"vazio?", QV_INTEGER}};
// eval_from reads this port as a raw value instead of through text_in, so no text type is named.
const qv_port_desc s_value_in[] = {{"valor", QV_NONE}};
const qv_port_desc s_code_in[] = {{"código", QV_INTEGER}};

// Ties each block's name to its ports, its eval function and its help text. Entries made with
// QV_BLOCK_AS also name the exported routine whose result the eval function hands on, so renaming
// a routine means changing its string here.
const qv_block_def s_blocks[] = {
    QV_BLOCK_AS("String.Upper", s_text, s_text_out, eval_upper, "qv_string_upper",
                "Texto em letras maiusculas"),
    QV_BLOCK_AS("String.Lower", s_text, s_text_out, eval_lower, "qv_string_lower",
                "Texto em letras minusculas"),
    QV_BLOCK_AS("String.Sub", s_sub_in, s_text_out, eval_sub, "qv_string_sub",
                "Pedaco do texto da letra A ate a letra B"),
    QV_BLOCK("String.Letter", s_text_n, s_text_out, eval_letter,
             "A letra N do texto (1 = primeira)"),
    QV_BLOCK_AS("String.Length", s_text, s_number_out, eval_length, "qv_string_length",
                "Quantas letras o texto tem"),
    QV_BLOCK_AS("String.Find", s_text_piece, s_number_out, eval_find, "qv_string_find",
                "Posicao do trecho no texto (0 = nao tem)"),
    QV_BLOCK_AS("String.Replace", s_replace_in, s_text_out, eval_replace, "qv_string_replace",
                "Troca todas as ocorrencias de um trecho"),
    QV_BLOCK_AS("String.Trim", s_text, s_text_out, eval_trim, "qv_string_trim",
                "Tira os espacos do comeco e do fim"),
    QV_BLOCK("String.Repeat", s_text_n, s_text_out, eval_repeat, "Repete o texto N vezes"),
    QV_BLOCK_AS("String.Reverse", s_text, s_text_out, eval_reverse, "qv_string_reverse",
                "Texto de tras para frente"),
    QV_BLOCK("String.Split", s_split_in, s_list_out, eval_split,
             "Divide o texto em uma lista pelo separador"),
    QV_BLOCK("String.Contains", s_text_piece, s_contains_out, eval_contains,
             "Verdadeiro se o texto contem o trecho (ignora maiusculas)"),
    QV_BLOCK("String.StartsWith", s_text_piece, s_starts_out, eval_starts,
             "Verdadeiro se o texto comeca com o trecho"),
    QV_BLOCK("String.EndsWith", s_text_piece, s_ends_out, eval_ends,
             "Verdadeiro se o texto termina com o trecho"),
    QV_BLOCK_AS("String.IsNumber", s_text, s_is_number_out, eval_is_number, "qv_string_is_number",
                "Verdadeiro se o texto for um numero"),
    QV_BLOCK("String.IsEmpty", s_text, s_empty_out, eval_isempty,
             "Verdadeiro se o texto estiver vazio (ou so espacos)"),
    QV_BLOCK("String.From", s_value_in, s_text_out, eval_from,
             "Converte qualquer valor em texto (lista vira JSON)"),
    QV_BLOCK("String.Code", s_text, s_number_out, eval_code,
             "Codigo Unicode da primeira letra (A = 65)"),
    QV_BLOCK("String.FromCode", s_code_in, s_text_out, eval_from_code,
             "Letra com o codigo Unicode dado (65 = A)"),
};

const qv_category s_category = {"Texto", QV_RGB(207, 99, 207), QV_RGB(170, 68, 170)};

bool string_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_string.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to release: the tables are constant and the blocks keep no state between calls.
void string_deinit(qv_rt*, qv_library*) {}

const qv_lib_desc _qv_lib_desc_string = {
    .name = "quovix-string", .version = "1.0.0", .init = string_init, .deinit = string_deinit};

}  // namespace

// Placed after the unnamed namespace closes, since names declared inside it have internal linkage.
QV_LIBRARY_EXPORTS(qv_string_get_library, _qv_lib_desc_string)
