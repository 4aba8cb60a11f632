// Download speed of Http.Download over HTTP and HTTPS beside `curl -o` of the same file,
// and Http.Get of 16 MB beside `curl -o /dev/null`, all from one nginx on 127.0.0.1.
// Each figure is the best of three runs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "quovix.h"

extern "C" {
const qv_lib_desc* qv_socket_get_library(void);
const qv_lib_desc* qv_ssl_get_library(void);
const qv_lib_desc* qv_http_get_library(void);
}

namespace {

using clock_type = std::chrono::steady_clock;

// Set once in main before any helper uses it; curl() finds the certificate through it.
std::string s_dir;

int sh(const std::string& command) { return system(command.c_str()); }

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// run returns seconds, or -1 for a failure, which the t > 0 test drops: -1, 0.4 and 0.3 give 0.3.
// If all three fail the result stays 1e9, and the row shows 0.0 MB/s.
template <typename F>
double best_of_three(F run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        double t = run();
        if (t > 0 && t < best) best = t;
    }
    return best;
}

double download(qv_rt* rt, const std::string& url, const std::string& dest) {
    // Removes the file of the previous run, so each run writes a new one.
    unlink(dest.c_str());
    qv_block* start = qv_block_create(rt, qv_type_block_find(rt, "Http.Download"));
    qv_block* done = qv_block_create(rt, qv_type_block_find(rt, "Http.Done"));
    qv_block* error = qv_block_create(rt, qv_type_block_find(rt, "Http.Error"));
    qv_block_set_default(start, 0, qv_value_text(url.c_str()));
    qv_block_set_default(start, 1, qv_value_text(dest.c_str()));
    // Http.Done and Http.Error are given the destination path, the same text as the download's
    // second input, to say which transfer they ask about.
    qv_block_set_default(done, 0, qv_value_text(dest.c_str()));
    qv_block_set_default(error, 0, qv_value_text(dest.c_str()));
    auto t0 = clock_type::now();
    qv_block_eval(start, rt);
    for (;;) {
        done->dirty = 1;
        qv_block_eval(done, rt);
        if (done->outputs[0].payload.i == 1) break;
        // The wait between polls can add about half a millisecond to the measured time, little
        // beside a 100 MB transfer.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    double t = seconds_since(t0);
    // Evaluated after the clock is read, so it costs the figure nothing. Done turning 1 is not
    // taken as success: a text from this block turns the result into -1.
    qv_block_eval(error, rt);
    char text[300] = "";
    qv_value_to_text(error->outputs[0], text, sizeof text);
    if (text[0]) fprintf(stderr, "download failed: %s\n", text), t = -1;
    for (qv_block* b : {start, done, error}) qv_block_destroy(b, rt);
    return t;
}

double fetch(qv_rt* rt, const std::string& url) {
    qv_block* get = qv_block_create(rt, qv_type_block_find(rt, "Http.Get"));
    qv_block_set_default(get, 0, qv_value_text(url.c_str()));
    auto t0 = clock_type::now();
    // An error left by an earlier call would make this run count as failed, so it is cleared
    // first.
    quovix_clear_error(rt);
    qv_block_eval(get, rt);
    double t = seconds_since(t0);
    if (quovix_last_error(rt) && quovix_last_error(rt)[0])
        fprintf(stderr, "fetch failed: %s\n", quovix_last_error(rt)), t = -1;
    qv_block_destroy(get, rt);
    return t;
}

double curl(const std::string& options, const std::string& url) {
    auto t0 = clock_type::now();
    // The server's certificate is self-signed, so curl is told to accept it as its own authority.
    // The time includes starting the shell and curl.
    int rc = sh("/usr/bin/curl -s --cacert " + s_dir + "/app/certs/ca-bundle.crt " + options +
                " '" + url + "'");
    return rc == 0 ? seconds_since(t0) : -1;
}

void row(const char* what, double bytes, double ours, double theirs) {
    // MB means 1e6 bytes here: 104857600 bytes in 0.1 s is 1048.6 MB/s. The ratio is of speeds, so
    // above 1 means quovix is faster.
    double a = bytes / ours / 1e6, b = bytes / theirs / 1e6;
    printf("%-34s quovix %8.1f MB/s   curl %8.1f MB/s   ratio %.2f\n", what, a, b, a / b);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/qv-net-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    s_dir = tmpl;
    // mkdtemp makes the folder readable by its owner only, while nginx started as root serves
    // files from workers under another account.
    chmod(tmpl, 0755);
    // Gives ports 20000 to 39999, with HTTPS one above: process 12345 uses 32345 and 32346.
    int http_port = 20000 + getpid() % 20000, https_port = http_port + 1;
    sh("mkdir -p " + s_dir + "/www " + s_dir + "/app/certs");
    sh("head -c 104857600 /dev/urandom > " + s_dir + "/www/grande.bin");
    // base64 turns 3 bytes into 4 characters, so the input grows to 22282240 and the second head
    // cuts it back to 16711680. This size and the one above must match the constants text and big
    // below.
    sh("head -c 16711680 /dev/urandom | base64 -w 0 | head -c 16711680 > " + s_dir +
       "/www/texto.txt");
    // One file is both the server's certificate and the bundle clients check it against. The
    // address is in subjectAltName because the URLs name an IP, and -nodes leaves the key without
    // a passphrase so that nginx can start unattended.
    sh("/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
       "-addext subjectAltName=IP:127.0.0.1 -keyout " +
       s_dir + "/key.pem -out " + s_dir + "/app/certs/ca-bundle.crt 2>/dev/null");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before nginx is started. The temp paths keep nginx out of its default folders.
    std::ofstream(s_dir + "/nginx.conf")
        << "worker_processes 1; error_log " << s_dir << "/error.log; pid " << s_dir
        << "/nginx.pid;\nevents { worker_connections 64; }\nhttp { access_log off;\n"
        << "  client_body_temp_path " << s_dir << "/b; proxy_temp_path " << s_dir << "/p;\n"
        << "  fastcgi_temp_path " << s_dir << "/f; uwsgi_temp_path " << s_dir << "/u; "
        << "scgi_temp_path " << s_dir << "/s;\n"
        << "  server { listen 127.0.0.1:" << http_port << "; listen 127.0.0.1:" << https_port
        << " ssl;\n    ssl_certificate " << s_dir << "/app/certs/ca-bundle.crt;\n"
        << "    ssl_certificate_key " << s_dir << "/key.pem;\n    root " << s_dir << "/www; }\n}\n";
    pid_t nginx = fork();
    if (nginx == 0) {
        // With the daemon off, nginx stays the process that fork returned, so the kill and waitpid
        // at the end reach it. If execl fails, _exit leaves without running the parent's exit
        // handlers in the child.
        execl("/usr/sbin/nginx", "nginx", "-p", s_dir.c_str(), "-c",
              (s_dir + "/nginx.conf").c_str(), "-g", "daemon off;", (char*)nullptr);
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    setenv("QUOVIX_APPDIR", (s_dir + "/app").c_str(), 1);

    qv_rt* rt = nullptr;
    quovix_init(&rt, nullptr);
    qv_library_register(rt, qv_socket_get_library());
    qv_library_register(rt, qv_ssl_get_library());
    qv_library_register(rt, qv_http_get_library());

    std::string http = "http://127.0.0.1:" + std::to_string(http_port);
    std::string https = "https://127.0.0.1:" + std::to_string(https_port);
    std::string dest = s_dir + "/baixado.bin", curl_dest = s_dir + "/curl.bin";
    const double big = 104857600, text = 16711680;
    printf("100 MB file and 16 MB text from nginx on 127.0.0.1 (best of 3)\n");
    // C++ does not fix the order in which arguments are evaluated, so either side may go first,
    // but one finishes its three runs before the other starts.
    row("download over HTTP", big,
        best_of_three([&] { return download(rt, http + "/grande.bin", dest); }),
        best_of_three([&] { return curl("-o " + curl_dest, http + "/grande.bin"); }));
    row("download over HTTPS", big,
        best_of_three([&] { return download(rt, https + "/grande.bin", dest); }),
        best_of_three([&] { return curl("-o " + curl_dest, https + "/grande.bin"); }));
    row("Http.Get of 16 MB over HTTP", text,
        best_of_three([&] { return fetch(rt, http + "/texto.txt"); }),
        best_of_three([&] { return curl("-o /dev/null", http + "/texto.txt"); }));
    // Each download replaces dest, so this checks the file left by the last HTTPS run. The result
    // also sets the exit code.
    int same = sh("cmp -s " + dest + " " + s_dir + "/www/grande.bin");
    printf("downloaded file %s the served one\n", same == 0 ? "equals" : "DIFFERS FROM");

    quovix_deinit(&rt);
    kill(nginx, SIGTERM);
    // Waits for nginx to end before its folder, with the log and pid file, is deleted.
    waitpid(nginx, nullptr, 0);
    sh("rm -rf " + s_dir);
    return same == 0 ? 0 : 1;
}
