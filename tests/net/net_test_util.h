// Helpers of the network tests: servers on 127.0.0.1 only (nginx, openssl s_server and
// scripted peers in a thread), certificates made on the spot, files and commands.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fixtures/shell.h"

extern char** environ;

namespace nettest {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A fresh directory under the test temp dir, readable by nginx's workers.
inline std::string make_temp_dir(const char* tag) {
    std::string t = std::string(testing::TempDir()) + "qvnet-" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    char* dir = mkdtemp(buf.data());
    if (!dir) return "";
    chmod(dir, 0755);
    qvtest::s_temp_dirs.paths.push_back(dir);  // the servers' files run to tens of megabytes
    return dir;
}

// Text of `n` bytes without zero bytes, different for each seed.
inline std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, 'a');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)('a' + (x >> 16) % 26);
        if (i % 61 == 60) s[i] = '\n';
    }
    return s;
}

inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline bool port_open(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

// A child process, stopped with SIGTERM when the guard goes.
struct child_process {
    pid_t pid = -1;
    child_process() = default;
    child_process(const std::vector<std::string>& argv, const std::string& cwd = "") {
        start(argv, cwd);
    }
    bool start(const std::vector<std::string>& argv, const std::string& cwd = "") {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(args[0], args.data());
            _exit(127);
        }
        return pid > 0;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int st;
        waitpid(pid, &st, 0);
        pid = -1;
    }
    ~child_process() { stop(); }
};

inline bool wait_for_port(int port, int ms = 5000) {
    for (int i = 0; i < ms / 20; ++i) {
        if (port_open(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// nginx on a free port of 127.0.0.1 serving `root`, with its configuration, logs and pid in
// a temporary directory. `extra` adds lines to the server block.
struct nginx_server {
    std::string dir, root;
    int port = 0;
    child_process proc;

    explicit nginx_server(const std::string& extra = "") {
        dir = make_temp_dir("nginx");
        root = dir + "/www";
        mkdir(root.c_str(), 0755);
        port = free_port();
        std::string conf =
            "worker_processes 1;\n"
            "error_log " +
            dir +
            "/error.log;\n"
            "pid " +
            dir +
            "/nginx.pid;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format qv '$request_uri|$http_host|$http_range|$http_if_range|$status|"
            "$http_user_agent';\n"
            "  access_log " +
            dir +
            "/access.log qv;\n"
            "  client_body_temp_path " +
            dir + "/body; proxy_temp_path " + dir +
            "/proxy;\n"
            "  fastcgi_temp_path " +
            dir + "/fcgi; uwsgi_temp_path " + dir +
            "/uwsgi;\n"
            "  scgi_temp_path " +
            dir +
            "/scgi;\n"
            "  types { text/plain txt; }\n"
            "  server {\n"
            "    listen 127.0.0.1:" +
            std::to_string(port) +
            ";\n"
            "    root " +
            root +
            ";\n"
            // Rewriting the body drops the length: these answers come chunked.
            "    location /chunked/ { sub_filter_types *; sub_filter_once on; "
            "sub_filter 'qv-never-there' ''; }\n" +
            extra +
            "  }\n"
            "}\n";
        write_file(dir + "/nginx.conf", conf);
        proc.start({"/usr/sbin/nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"});
        wait_for_port(port);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string log() const { return read_file(dir + "/access.log"); }
    // nginx writes a request's line once the reply is sent: the log once it holds `needle`
    // (or after 3 s).
    std::string log_with(const std::string& needle) const {
        std::string text = log();
        for (int i = 0; i < 150 && text.find(needle) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            text = log();
        }
        return text;
    }
};

// Runs a shell command; its standard output.
inline std::string run(const std::string& command, int* status = nullptr) {
    qvtest::command_result r = qvtest::run_command(command);
    if (status) *status = r.status;
    return r.out;
}

// A peer on 127.0.0.1 that runs `script` on each accepted connection, in a thread, for at
// most `connections` connections.
struct scripted_server {
    int listener = -1;
    int port = 0;
    std::thread thread;

    scripted_server(std::function<void(int fd)> script, int connections = 1) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, (sockaddr*)&a, sizeof a);
        listen(listener, 8);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this, script, connections] {
            for (int i = 0; i < connections; ++i) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                script(fd);
                close(fd);
            }
        });
    }
    ~scripted_server() {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        if (thread.joinable()) thread.join();
    }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
};

// Reads the request head (up to the empty line) from a scripted peer's connection.
inline std::string read_head(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
    return head;
}

inline void send_text(int fd, const std::string& s) { send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

}  // namespace nettest
