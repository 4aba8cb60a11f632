// The settings file: CSV with the header "chave,valor", read and written whole. Quoted
// fields may hold commas, quotes and line breaks, and no field has a length limit, so
// every value the table holds comes back from the file as it was.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qv_environ.h"
#include "quovix/util/atomic_file.h"
#include "quovix/util/regular_file.h"
#include "quovix/util/utf8.h"

namespace {

char s_err[256];

__attribute__((format(printf, 1, 2))) void set_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(s_err, sizeof s_err, format, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) >= sizeof s_err) {  // cut at a character boundary
        s_err[quovix::util::utf8_cut_length(s_err, sizeof s_err, sizeof s_err - 1)] = '\0';
    }
}

// ------------------------------------------------------------------ reading

struct csv_reader {
    std::string_view s;
    size_t pos = 0;

    bool at_record_end() const { return pos >= s.size() || s[pos] == '\n' || s[pos] == '\r'; }

    // One field. A quoted one runs to its closing quote (two quotes stand for one), across
    // line breaks; what follows it up to the next comma or line break is dropped.
    void field(std::string* out) {
        if (pos < s.size() && s[pos] == '"') {
            ++pos;
            while (pos < s.size()) {
                char c = s[pos++];
                if (c == '"') {
                    if (pos < s.size() && s[pos] == '"') {
                        ++pos;
                    } else {
                        break;
                    }
                }
                if (out) *out += c;
            }
            while (pos < s.size() && s[pos] != ',' && s[pos] != '\n' && s[pos] != '\r') ++pos;
            return;
        }
        size_t start = pos;
        while (pos < s.size() && s[pos] != ',' && s[pos] != '\n' && s[pos] != '\r') ++pos;
        if (out) out->append(s, start, pos - start);
    }

    void end_record() {
        while (!at_record_end()) {
            if (s[pos] == ',') ++pos;
            field(nullptr);
        }
        if (pos < s.size() && s[pos] == '\r') ++pos;
        if (pos < s.size() && s[pos] == '\n') ++pos;
    }

    void skip_line() {
        size_t nl = s.find('\n', pos);
        pos = nl == std::string::npos ? s.size() : nl + 1;
    }
};

// ------------------------------------------------------------------ writing

void put_field(std::string& out, const char* text, bool one_line) {
    if (!text) return;
    // a name beginning with '#' is quoted, or its line would read back as a comment
    bool quote = std::strpbrk(text, ",\"\r\n") != nullptr || (!one_line && text[0] == '#');
    if (quote) out += '"';
    for (const char* p = text; *p; ++p) {
        if (*p == '"') out += '"';
        // a comment must stay on its own line, or the reader would take its rest for data
        out += one_line && (*p == '\n' || *p == '\r') ? ' ' : *p;
    }
    if (quote) out += '"';
}

void make_parents(const char* path) {
    char dir[1024];
    size_t n = std::strlen(path);
    if (n > sizeof dir - 1) n = sizeof dir - 1;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    for (size_t i = 1; i < n; ++i) {
        if (dir[i] != '/') continue;
        dir[i] = '\0';
        ::mkdir(dir, 0755);
        dir[i] = '/';
    }
}

// ------------------------------------------------------------------ the home

// Only an absolute folder counts: a relative one would be found from wherever the program
// happens to be started.
bool absolute(const char* path) { return path && path[0] == '/'; }

// Writes folder followed by tail into out. A path that does not fit is refused, never cut
// (a cut one names another file): false, with the error naming where the folder came from.
bool join_path(char* out, size_t size, const char* folder, const char* tail, const char* from) {
    int n = std::snprintf(out, size, "%s%s", folder, tail);
    if (n >= 0 && static_cast<size_t>(n) < size) return true;
    out[0] = '\0';
    set_error("%s longo demais (%zu caracteres)", from, std::strlen(folder) + std::strlen(tail));
    return false;
}

// Writes the user's home followed by tail into out: HOME when it is absolute, else the
// password database's entry for the real user (HOME is often unset under service managers
// and cron). False, with the error set, when neither gives an absolute folder or the path
// does not fit.
bool in_home(char* out, size_t size, const char* tail) {
    const char* home = std::getenv("HOME");
    const char* from = "caminho de HOME";
    char* buffer = nullptr;
    if (!absolute(home)) {
        home = nullptr;
        from = "caminho da pasta pessoal";
        passwd entry, *found = nullptr;
        for (size_t cap = 16384; cap <= (1u << 20); cap *= 2) {
            char* grown = static_cast<char*>(std::realloc(buffer, cap));
            if (!grown) break;
            buffer = grown;
            int rc = getpwuid_r(getuid(), &entry, buffer, cap, &found);
            if (rc == ERANGE) continue;
            if (rc == 0 && found && absolute(found->pw_dir)) home = found->pw_dir;
            break;
        }
    }
    bool joined = false;
    if (home) {
        joined = join_path(out, size, home, tail, from);
    } else {
        out[0] = '\0';
        set_error("sem pasta pessoal: HOME vazia e o usuario sem pasta no sistema");
    }
    std::free(buffer);
    return joined;
}

}  // namespace

extern "C" {

QV_EXPORT bool qv_environ_import_csv(const char* path) {
    s_err[0] = '\0';
    if (!path) {
        set_error("nao foi possivel abrir %s", "(nulo)");
        return false;
    }
    try {
        // A FIFO or a device named as the settings file is refused, never waited on.
        size_t length = 0;
        const char* why = nullptr;
        char* data = quovix::util::read_regular_file(path, QV_ENVIRON_FILE_MAX, &length, &why);
        if (!data) {
            set_error("nao foi possivel abrir %s: %s", path, why ? why : "?");
            return false;
        }
        std::unique_ptr<char, decltype(&std::free)> owned(data, &std::free);
        std::string_view text(data, length);
        // the whole file is read before the table changes: a failure changes nothing
        std::vector<std::pair<std::string, std::string>> entries;
        csv_reader r{text};
        r.pos = quovix::util::utf8_bom_length(data, length);  // a spreadsheet's byte order mark
        bool header_seen = false;
        while (r.pos < text.size()) {
            char c = text[r.pos];
            if (c == '\n' || c == '\r') {
                ++r.pos;
                continue;
            }
            if (c == '#') {
                r.skip_line();
                continue;
            }
            if (!header_seen && text.compare(r.pos, 11, "chave,valor") == 0) {
                header_seen = true;
                r.skip_line();
                continue;
            }
            std::string name, value;
            r.field(&name);
            if (r.pos < text.size() && text[r.pos] == ',') {
                ++r.pos;
                r.field(&value);
            }
            r.end_record();
            if (!name.empty()) entries.emplace_back(std::move(name), std::move(value));
        }
        for (const auto& [name, value] : entries) qv_environ_set(name.c_str(), value.c_str());
    } catch (const std::bad_alloc&) {
        set_error("sem memoria");
        return false;
    }
    return true;
}

QV_EXPORT bool qv_environ_export_csv_meta(const char* path, const char* meta_key,
                                          const char* meta_value) {
    s_err[0] = '\0';
    if (!path || !*path) {
        set_error("caminho vazio");
        return false;
    }
    quovix::util::write_status result;
    try {
        std::string text;
        if (meta_key && *meta_key) {
            text += "# ";
            put_field(text, meta_key, true);
            text += ',';
            put_field(text, meta_value, true);
            text += '\n';
        }
        text += "chave,valor\n";
        for (int i = 0; i < qv_environ_count(); ++i) {
            put_field(text, qv_environ_key(i), false);
            text += ',';
            put_field(text, qv_environ_value_at(i), false);
            text += '\n';
        }
        make_parents(path);
        result = quovix::util::write_file_atomic(path, text.data(), text.size(), ".quovix-config-");
    } catch (const std::bad_alloc&) {
        set_error("sem memoria");
        return false;
    }
    if (result != quovix::util::write_status::ok) {
        const char* why = quovix::util::write_failure_reason(errno);
        if (result == quovix::util::write_status::no_open)
            set_error("nao foi possivel abrir %s: %s", path, why);
        else
            set_error("nao foi possivel gravar %s: %s", path, why);
    }
    return result == quovix::util::write_status::ok;
}

QV_EXPORT bool qv_environ_export_csv(const char* path) {
    return qv_environ_export_csv_meta(path, nullptr, nullptr);
}

QV_EXPORT const char* qv_environ_last_error(void) { return s_err; }

QV_EXPORT void qv_environ_config_path(char* buffer, size_t size) {
    if (!buffer || !size) return;
    // Never the working directory: a file planted where the program is started would set
    // the environment of everything it runs. Without a home the defaults hold.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (absolute(xdg))
        join_path(buffer, size, xdg, "/quovix/settings.csv", "caminho de XDG_CONFIG_HOME");
    else
        in_home(buffer, size, "/.config/quovix/settings.csv");
}

QV_EXPORT const char* qv_environ_env_path(void) {
    const char* p = std::getenv("QUOVIX_SETTINGS");
    return p && *p ? p : "";
}

}  // extern "C"
