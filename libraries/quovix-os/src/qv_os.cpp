// quovix-os: the machine and the user, as blocks and as exported queries.
//
// Nothing here sets an error: a query that fails answers with an empty text,
// "desconhecido" or 0, which the blocks pass on as their output.
#include "qv_os.h"

#include <pwd.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quovix.h"
#include "os_release.h"
#include "quovix/util/utf8.h"

namespace {

using quovix::util::utf8_copy;

// Every query but the distro one ends here, so this one test is what lets a caller pass a null
// buffer or size 0.
void put_text(char* buffer, size_t size, const char* text) {
    if (buffer && size > 0) utf8_copy(buffer, size, text);
}

// HOME wins when set and not empty; the user database is asked only otherwise. The pointer belongs
// to the environment or to getpwuid's static storage, so use it before either changes and never
// free it.
const char* home_dir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

QV_OS_API void qv_os_name(char* buffer, size_t size) {
    utsname u;
    put_text(buffer, size, uname(&u) == 0 ? u.sysname : "desconhecido");
}

// Takes the release field of uname, not its version field, which holds build details.
QV_OS_API void qv_os_version(char* buffer, size_t size) {
    utsname u;
    put_text(buffer, size, uname(&u) == 0 ? u.release : "");
}

// The kernel's machine, which can differ from the program's own build, as with a 32-bit program on
// a 64-bit kernel.
QV_OS_API void qv_os_arch(char* buffer, size_t size) {
    utsname u;
    put_text(buffer, size, uname(&u) == 0 ? u.machine : "");
}

// The reverse order of home_dir: the user database first, and USER only when there is no entry or
// its name is empty.
QV_OS_API void qv_os_user(char* buffer, size_t size) {
    const passwd* pw = getpwuid(getuid());
    const char* name = pw && pw->pw_name && *pw->pw_name ? pw->pw_name : std::getenv("USER");
    put_text(buffer, size, name ? name : "");
}

QV_OS_API void qv_os_hostname(char* buffer, size_t size) {
    char host[256];
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    // A name that fills the array may come back without a terminator, and put_text needs one.
    host[sizeof host - 1] = '\0';
    put_text(buffer, size, host);
}

QV_OS_API void qv_os_distro(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    // Order matters: the second file is read only when the first cannot be opened or has no
    // PRETTY_NAME.
    static const char* const k_files[] = {"/etc/os-release", "/usr/lib/os-release"};
    if (qv_os::pretty_name(k_files, 2, buffer, size)) return;
    // A failed lookup leaves the buffer untouched, so the system's name takes its place.
    qv_os_name(buffer, size);
}

QV_OS_API int qv_os_cpus(void) {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed count (-1) becomes 1, not 0, so the result is at least one processor.
    return n > 0 ? static_cast<int>(n) : 1;
}

QV_OS_API int64_t qv_os_memory_mb(void) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    // The product is taken in 128 bits so that it cannot overflow, then divided by 2^20: 4194304
    // pages of 4096 bytes give 16384.
    return static_cast<int64_t>((static_cast<unsigned __int128>(pages) * page_size) >> 20);
}

QV_OS_API int64_t qv_os_uptime_s(void) {
    FILE* f = std::fopen("/proc/uptime", "re");
    if (!f) return 0;
    double seconds = 0;
    int got = std::fscanf(f, "%lf", &seconds);
    std::fclose(f);
    // A value outside the 64-bit range is not an uptime; never convert it.
    if (got != 1 || !(seconds >= 0 && seconds < 9.2e18)) return 0;
    // The fraction is dropped: 12345.67 gives 12345.
    return static_cast<int64_t>(seconds);
}

namespace {

using text_query = void (*)(char*, size_t);

// The query is a template argument, so each instance is a plain function that fits the block
// table. Texts are cut to the 512-byte buffer, terminator included.
template <text_query query>
void eval_text(qv_block* b, qv_rt*) {
    char buffer[512];
    query(buffer, sizeof buffer);
    qv_block_set_output(b, 0, qv_value_text(buffer));
    b->dirty = 0;
}

void eval_home(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_text(home_dir()));
    b->dirty = 0;
}

void eval_cwd(qv_block* b, qv_rt*) {
    char buffer[1024];
    // getcwd gives null when the path does not fit or the directory is gone; the output is then
    // empty.
    qv_block_set_output(b, 0, qv_value_text(getcwd(buffer, sizeof buffer) ? buffer : ""));
    b->dirty = 0;
}

void eval_cpus(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_integer(qv_os_cpus()));
    b->dirty = 0;
}

void eval_memory(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_integer(qv_os_memory_mb()));
    b->dirty = 0;
}

void eval_uptime(qv_block* b, qv_rt*) {
    qv_block_set_output(b, 0, qv_value_integer(qv_os_uptime_s()));
    b->dirty = 0;
}

// The system's name in any case, or a leading part of the distribution's name.
void eval_is(qv_block* b, qv_rt* rt) {
    qv_value v = qv_block_get_input(b, rt, 0);
    bool is = false;
    // An empty name must stop here: a comparison over length 0 finds equality, so it would match
    // any distribution.
    if (v.kind == QV_TEXT && v.payload.s && v.payload.s[0]) {
        const char* name = v.payload.s;
        char system[128];
        char distro[256];
        // The system's name must match whole, the distribution's only at its start: with "Linux"
        // and "Debian GNU/Linux 12", both "linux" and "debian" give 1, but "gnu" gives 0. Without
        // an os-release name the second text is the system's name too, so "lin" then matches.
        qv_os_name(system, sizeof system);
        qv_os_distro(distro, sizeof distro);
        is = strcasecmp(system, name) == 0 || strncasecmp(distro, name, std::strlen(name)) == 0;
    }
    qv_block_set_output(b, 0, qv_value_integer(is ? 1 : 0));
    b->dirty = 0;
}

const qv_port_desc s_text_out[] = {{"texto", QV_TEXT}};
const qv_port_desc s_number_out[] = {{"numero", QV_INTEGER}};
const qv_port_desc s_name_in[] = {{"nome", QV_TEXT}};
const qv_port_desc s_is_out[] = {{"é?", QV_INTEGER}};

// The QV_BLOCK_AS rows also carry the name of the exported query their evaluator calls; keep the
// two in step when renaming one.
const qv_block_def s_blocks[] = {
    QV_BLOCK_AS("OS.Name", nullptr, s_text_out, eval_text<qv_os_name>, "qv_os_name",
                "Nome do sistema operacional (Linux, macOS, ...)"),
    QV_BLOCK_AS("OS.Distro", nullptr, s_text_out, eval_text<qv_os_distro>, "qv_os_distro",
                "Distribuicao/versao do sistema (os-release)"),
    QV_BLOCK_AS("OS.Version", nullptr, s_text_out, eval_text<qv_os_version>, "qv_os_version",
                "Versao do kernel"),
    QV_BLOCK_AS("OS.Arch", nullptr, s_text_out, eval_text<qv_os_arch>, "qv_os_arch",
                "Arquitetura do processador (x86_64, aarch64, ...)"),
    QV_BLOCK_AS("OS.Hostname", nullptr, s_text_out, eval_text<qv_os_hostname>, "qv_os_hostname",
                "Nome do computador na rede"),
    QV_BLOCK_AS("OS.User", nullptr, s_text_out, eval_text<qv_os_user>, "qv_os_user",
                "Usuario que esta rodando o programa"),
    QV_BLOCK("OS.Home", nullptr, s_text_out, eval_home, "Pasta pessoal do usuario"),
    QV_BLOCK("OS.Cwd", nullptr, s_text_out, eval_cwd, "Pasta de trabalho atual"),
    QV_BLOCK_AS("OS.Cpus", nullptr, s_number_out, eval_cpus, "qv_os_cpus",
                "Quantos processadores (nucleos) estao ativos"),
    QV_BLOCK_AS("OS.MemoryMB", nullptr, s_number_out, eval_memory, "qv_os_memory_mb",
                "Memoria RAM total, em MB"),
    QV_BLOCK_AS("OS.UptimeS", nullptr, s_number_out, eval_uptime, "qv_os_uptime_s",
                "Ha quantos segundos o computador esta ligado"),
    QV_BLOCK("OS.Is", s_name_in, s_is_out, eval_is,
             "Verdadeiro se o sistema (ou a distribuicao) tiver esse nome"),
};

const qv_category s_category = {"Sistema", QV_RGB(92, 107, 192), QV_RGB(57, 73, 171)};

bool os_init(qv_rt* rt, qv_library* lib) {
    return qv_register_blocks(rt, lib, &s_category, "src/qv_os.cpp", s_blocks,
                              QV_COUNT_OF(s_blocks));
}

// Nothing to release: os_init only registers the blocks, and the queries keep no state between
// calls.
void os_deinit(qv_rt*, qv_library*) {}

// Filled by position: name, version, init, deinit.
const qv_lib_desc s_desc = {"quovix-os", "1.0.0", os_init, os_deinit};

}  // namespace

QV_LIBRARY_EXPORTS(qv_os_get_library, s_desc)
