// The tar walker. Every header's checksum is tested, sizes in base-256 are read (negative
// ones refused), pax records are read by their length prefix, and an archive that ends
// inside a header or an entry's data is an error, never a successful end.
#include "tar.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv_tar {

limits g_limits = {int64_t{32} << 30, 1000000};

namespace {

constexpr size_t k_block = 512;
constexpr size_t k_name_max = 4096;         // with its NUL
constexpr int64_t k_special_max = 1 << 20;  // a pax or long-name header's data
constexpr int64_t k_size_max = int64_t{1} << 60;

struct pending {
    char* long_name = nullptr;  // GNU 'L'
    char* pax_path = nullptr;   // pax "path", or "GNU.sparse.name" which wins over it
    char* sparse_name = nullptr;
    bool has_size = false;
    int64_t size = 0;
    bool sparse = false;

    void clear() {
        std::free(long_name);
        std::free(pax_path);
        std::free(sparse_name);
        *this = pending{};
    }
};

}  // namespace

struct walker {
    const source* src;
    const char* name;
    char* error;
    size_t error_size;
    int64_t total = 0;       // bytes taken from the source
    int64_t entry_left = 0;  // data bytes of the current entry not read yet
    bool failed = false;
    unsigned char header[k_block];
    char entry_name[k_name_max];
    char scratch[65536];
};

void set_error(walker& w, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(w.error, w.error_size, format, args);
    va_end(args);
    w.failed = true;
}

const char* archive_name(const walker& w) { return w.name; }

int64_t data_left(const walker& w) { return w.entry_left; }

namespace {

// Reads exactly n bytes unless the source ends: the count read, or -1 on a source failure
// or when the byte cap is passed (the error set).
int64_t read_full(walker& w, void* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        int64_t r = w.src->read(w.src->ctx, static_cast<char*>(buffer) + got, n - got);
        if (r < 0) {
            set_error(w, "'%s': %s", w.name, w.src->error(w.src->ctx));
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
        w.total += r;
        if (w.total > g_limits.max_bytes) {
            set_error(w, "'%s' passa do limite de %lld MB descompactados", w.name,
                      static_cast<long long>(g_limits.max_bytes >> 20));
            return -1;
        }
    }
    return static_cast<int64_t>(got);
}

// Discards n bytes; false when the archive ends first ("cortado em" the entry).
bool skip(walker& w, int64_t n, const char* entry_name) {
    while (n > 0) {
        size_t piece =
            n < static_cast<int64_t>(sizeof w.scratch) ? static_cast<size_t>(n) : sizeof w.scratch;
        int64_t got = read_full(w, w.scratch, piece);
        if (got < 0) return false;
        if (got < static_cast<int64_t>(piece)) {
            set_error(w, "'%s' cortado em '%s'", w.name, entry_name);
            return false;
        }
        n -= got;
    }
    return true;
}

int64_t padded(int64_t size) { return (size + 511) / 512 * 512; }

bool all_zero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// An octal field: leading spaces skipped, ending at NUL, a space, any other non-octal
// character or the field's end. A field with no digit at all gives false.
bool parse_octal(const unsigned char* p, size_t n, int64_t* out) {
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    int64_t v = 0;
    size_t digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) v = v * 8 + (p[i] - '0');
    *out = v;
    return digits > 0 || (i < n && p[i] == '\0') || i == n;
}

// A numeric field in octal or, when its first byte has the high bit, base-256. Negative
// values and values past 63 bits are refused.
bool parse_number(const unsigned char* p, size_t n, int64_t* out) {
    if (!(p[0] & 0x80)) return parse_octal(p, n, out);
    if (p[0] & 0x40) return false;  // negative
    uint64_t v = p[0] & 0x3F;
    for (size_t i = 1; i < n; ++i) {
        if (v >> 55) return false;
        v = v << 8 | p[i];
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// The stored checksum against the header's byte sum with the field counted as spaces;
// historic writers summed signed bytes, so either sum is accepted.
bool checksum_ok(const unsigned char* h) {
    int64_t stored;
    if (!parse_octal(h + 148, 8, &stored)) return false;
    int64_t usum = 0, ssum = 0;
    for (size_t i = 0; i < k_block; ++i) {
        unsigned char c = (i >= 148 && i < 156) ? ' ' : h[i];
        usum += c;
        ssum += static_cast<signed char>(c);
    }
    return stored == usum || stored == ssum;
}

// The length of a field of n bytes up to its first NUL.
size_t field_length(const unsigned char* p, size_t n) {
    const void* z = std::memchr(p, 0, n);
    return z ? static_cast<size_t>(static_cast<const unsigned char*>(z) - p) : n;
}

char* copy_text(const char* p, size_t n) {
    char* s = static_cast<char*>(std::malloc(n + 1));
    if (!s) return nullptr;
    std::memcpy(s, p, n);
    s[n] = '\0';
    return s;
}

// The name from the header fields: the POSIX prefix (155 bytes, 131 in star archives) and
// the 100-byte name. GNU headers keep times where ustar keeps the prefix.
void header_name(const unsigned char* h, char* out) {
    bool ustar = std::memcmp(h + 257, "ustar\0", 6) == 0;
    bool star = ustar && std::memcmp(h + 508, "tar\0", 4) == 0;
    size_t prefix = ustar ? field_length(h + 345, star ? 131 : 155) : 0;
    size_t name = field_length(h, 100);
    size_t at = 0;
    if (prefix) {
        std::memcpy(out, h + 345, prefix);
        at = prefix;
        out[at++] = '/';
    }
    std::memcpy(out + at, h, name);
    out[at + name] = '\0';
}

// Parses pax records "%d %s=%s\n" by their length prefix. Trailing NUL padding is allowed.
bool parse_pax(const char* data, size_t size, pending& p) {
    size_t at = 0;
    while (at < size) {
        if (data[at] == '\0' &&
            all_zero(reinterpret_cast<const unsigned char*>(data + at), size - at))
            break;
        size_t i = at;
        uint64_t len = 0;
        while (i < size && data[i] >= '0' && data[i] <= '9' && len < (uint64_t{1} << 40))
            len = len * 10 + static_cast<uint64_t>(data[i++] - '0');
        size_t digits = i - at;
        if (digits == 0 || i >= size || data[i] != ' ' || len > size - at || len < digits + 3 ||
            data[at + len - 1] != '\n')
            return false;
        const char* kv = data + i + 1;
        size_t kv_len = at + len - 1 - (i + 1);
        const char* eq = static_cast<const char*>(std::memchr(kv, '=', kv_len));
        if (!eq || eq == kv) return false;
        size_t key_len = static_cast<size_t>(eq - kv);
        const char* value = eq + 1;
        size_t value_len = kv_len - key_len - 1;
        auto key_is = [&](const char* k) {
            return std::strlen(k) == key_len && std::memcmp(kv, k, key_len) == 0;
        };
        if (key_is("path") || key_is("GNU.sparse.name")) {
            // A NUL ends the name, as C readers of the record see it.
            const void* nul = std::memchr(value, 0, value_len);
            if (nul) value_len = static_cast<size_t>(static_cast<const char*>(nul) - value);
            char*& slot = key_is("path") ? p.pax_path : p.sparse_name;
            std::free(slot);
            slot = value_len ? copy_text(value, value_len) : nullptr;
            if (value_len && !slot) return false;
        } else if (key_is("size")) {
            // Decimal digits only; a value past 63 bits is refused, never wrapped.
            int64_t v = 0;
            for (size_t k = 0; k < value_len; ++k) {
                if (value[k] < '0' || value[k] > '9' || v > (INT64_MAX - 9) / 10) return false;
                v = v * 10 + (value[k] - '0');
            }
            p.has_size = value_len > 0;  // an empty value drops an earlier one
            p.size = v;
        }
        if (key_len > 11 && std::memcmp(kv, "GNU.sparse.", 11) == 0) p.sparse = true;
        at += static_cast<size_t>(len);
    }
    return true;
}

// The data of an 'L', 'K', 'x' or 'g' header, read whole (with its padding).
char* read_special(walker& w, int64_t size) {
    if (size > k_special_max) {
        set_error(w, "'%s': cabeçalho estendido grande demais (%lld bytes)", w.name,
                  static_cast<long long>(size));
        return nullptr;
    }
    int64_t full = padded(size);
    char* data = static_cast<char*>(std::malloc(static_cast<size_t>(full) + 1));
    if (!data) {
        set_error(w, "'%s': sem memória", w.name);
        return nullptr;
    }
    int64_t got = read_full(w, data, static_cast<size_t>(full));
    if (got != full) {
        if (got >= 0) set_error(w, "'%s' cortado", w.name);
        std::free(data);
        return nullptr;
    }
    data[size] = '\0';
    return data;
}

kind classify(char type, const char* name, bool pax_sparse) {
    switch (type) {
    case '\0':
    case '0':
    case '7': {
        size_t n = std::strlen(name);
        if (n > 0 && name[n - 1] == '/') return kind::directory;  // old tars mark folders so
        return pax_sparse ? kind::sparse : kind::file;
    }
    case '5': return kind::directory;
    case '1': return kind::hardlink;
    case '2': return kind::symlink;
    case 'S': return kind::sparse;
    case 'M': return kind::volume_part;
    default: return kind::other;
    }
}

// The extension blocks of an old GNU sparse header (not counted in its size).
bool skip_sparse_extensions(walker& w) {
    bool more = w.header[482] != 0;
    while (more) {
        unsigned char ext[k_block];
        int64_t got = read_full(w, ext, k_block);
        if (got < 0) return false;
        if (got < static_cast<int64_t>(k_block)) {
            set_error(w, "'%s' cortado", w.name);
            return false;
        }
        more = ext[504] != 0;
    }
    return true;
}

// Drains what follows the end marker so that the gzip checksum at the stream's end is
// tested: a damaged stream is an error even when the damage lies past the last entry.
bool drain(walker& w) {
    for (;;) {
        int64_t got = read_full(w, w.scratch, sizeof w.scratch);
        if (got < 0) return false;
        if (got < static_cast<int64_t>(sizeof w.scratch)) return true;
    }
}

int64_t walk_headers(walker& w, action act, void* ctx, pending& p) {
    int64_t files = 0, entries = 0;
    int zero_run = 0;
    bool seen = false;
    for (;;) {
        int64_t got = read_full(w, w.header, k_block);
        if (got < 0) return -1;
        if (got == 0) {
            if (seen && !p.long_name && !p.pax_path && !p.has_size && !p.sparse_name) return files;
            if (seen)
                set_error(w, "'%s' cortado", w.name);
            else
                set_error(w, "'%s' não é um tar (ou está cortado)", w.name);
            return -1;
        }
        if (got < static_cast<int64_t>(k_block)) {
            if (seen)
                set_error(w, "'%s' cortado", w.name);
            else
                set_error(w, "'%s' não é um tar (ou está cortado)", w.name);
            return -1;
        }
        if (all_zero(w.header, k_block)) {
            seen = true;
            if (++zero_run == 2) return drain(w) ? files : -1;
            continue;
        }
        zero_run = 0;
        if (!checksum_ok(w.header)) {
            if (!seen)
                set_error(w, "'%s' não é um tar", w.name);
            else
                set_error(w, "'%s': cabeçalho corrompido (posição %lld)", w.name,
                          static_cast<long long>(w.total - static_cast<int64_t>(k_block)));
            return -1;
        }
        seen = true;
        if (++entries > g_limits.max_entries) {
            set_error(w, "'%s' tem mais de %lld entradas", w.name,
                      static_cast<long long>(g_limits.max_entries));
            return -1;
        }
        char type = static_cast<char>(w.header[156]);
        header_name(w.header, w.entry_name);
        int64_t size;
        if (!parse_number(w.header + 124, 12, &size)) {
            set_error(w, "'%s': tamanho inválido em '%s'", w.name, w.entry_name);
            return -1;
        }
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            char* data = read_special(w, size);
            if (!data) return -1;
            bool ok = true;
            if (type == 'L') {
                std::free(p.long_name);
                p.long_name = copy_text(data, std::strlen(data));
                ok = p.long_name != nullptr;
            } else if (type == 'x') {
                ok = parse_pax(data, static_cast<size_t>(size), p);
            }
            std::free(data);
            if (!ok) {
                set_error(w, "'%s': cabeçalho pax inválido", w.name);
                return -1;
            }
            continue;
        }
        if (type == 'S' && !skip_sparse_extensions(w)) return -1;
        if (p.has_size) size = p.size;
        // Far past any disk; refused before the padding arithmetic could overflow.
        if (size > k_size_max) {
            set_error(w, "'%s': tamanho inválido em '%s'", w.name, w.entry_name);
            return -1;
        }
        const char* chosen = p.sparse_name ? p.sparse_name : p.pax_path ? p.pax_path : p.long_name;
        if (chosen) {
            size_t n = std::strlen(chosen);
            if (n >= k_name_max) {
                set_error(w, "'%s': nome longo demais (%zu bytes)", w.name, n);
                return -1;
            }
            std::memcpy(w.entry_name, chosen, n + 1);
        }
        entry e = {w.entry_name, size, type, classify(type, w.entry_name, p.sparse)};
        p.clear();
        w.entry_left = size;
        if (!act(e, w, ctx)) return -1;
        int64_t rest = w.entry_left + (padded(size) - size);
        w.entry_left = 0;
        if (!skip(w, rest, e.name)) return -1;
        if (e.what == kind::file || e.what == kind::sparse) ++files;
    }
}

}  // namespace

int64_t read_data(walker& w, void* buffer, size_t n) {
    if (static_cast<int64_t>(n) > w.entry_left) n = static_cast<size_t>(w.entry_left);
    int64_t got = read_full(w, buffer, n);
    if (got < 0) return -1;
    w.entry_left -= got;
    if (got < static_cast<int64_t>(n)) {
        set_error(w, "'%s' cortado em '%s'", w.name, w.entry_name);
        return -1;
    }
    return got;
}

int64_t walk(const source& src, const char* name, action act, void* ctx, char* error,
             size_t error_size) {
    walker* w = static_cast<walker*>(std::malloc(sizeof(walker)));
    if (!w) {
        std::snprintf(error, error_size, "'%s': sem memória", name);
        return -1;
    }
    *w = walker{&src, name, error, error_size};
    pending p;
    int64_t files = walk_headers(*w, act, ctx, p);
    p.clear();
    std::free(w);
    return files;
}

}  // namespace qv_tar
