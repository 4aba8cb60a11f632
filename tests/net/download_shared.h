// The download scenarios, shared by the plain tests and the ThreadSanitizer program: each
// takes the transports to use.
#pragma once

#include <sys/file.h>
#include <sys/time.h>

#include "downloads.h"
#include "net_test_util.h"

namespace nettest {

// nginx serving /slow/ at 4 MB/s and the same files at full speed under /fast/.
inline std::string download_locations() {
    // The rewrite's `break` keeps the request in the /fast/ location, so the rate limit of /slow/
    // does not apply although the same file is read. A partial file begun under /slow/ can thus be
    // resumed under /fast/.
    return "    location /slow/ { limit_rate 4m; }\n"
           "    location /fast/ { rewrite ^/fast/(.*)$ /slow/$1 break; }\n";
}

// Polls every 10 ms and returns the last status seen. A timeout is not reported apart, so the
// caller checks `finished`.
inline qv_http::download_status wait_download(const std::string& dest, int seconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    qv_http::download_status st = qv_http::download_query(dest.c_str());
    while (!st.finished && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        st = qv_http::download_query(dest.c_str());
    }
    return st;
}

// utimes takes the access time first and the modification time second; both get the same value.
inline void set_mtime(const std::string& path, long seconds_from_now) {
    timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec += seconds_from_now;
    tv[1] = tv[0];
    utimes(path.c_str(), tv);
}

inline void large_download_completes(const qv_http::net_interfaces& net) {
    nginx_server server;
    std::string data = pattern(50 << 20, 7);
    write_file(server.root + "/grande.bin", data);
    std::string dest = server.dir + "/baixados/sub/grande.bin";
    ASSERT_EQ(qv_http::download_start(net, server.url("/grande.bin").c_str(), dest.c_str()),
              qv_http::DOWNLOAD_STARTED);
    qv_http::download_status st = wait_download(dest);
    EXPECT_TRUE(st.finished);
    EXPECT_STREQ(st.error, "");
    EXPECT_EQ(st.done_bytes, (int64_t)data.size());
    EXPECT_EQ(st.total, (int64_t)data.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 50 MB of data.
    EXPECT_TRUE(read_file(dest) == data);
    EXPECT_FALSE(exists(dest + ".parte"));
    EXPECT_FALSE(exists(dest + ".parte.validador"));
    qv_http::downloads_stop_all();  // joins the finished thread
}

// Interrupted downloads resume from their partial file; one whose file changed on the
// server in between is fetched whole.
inline void interrupted_download_resumes_or_restarts(const qv_http::net_interfaces& net) {
    std::string dir = make_temp_dir("dl");
    nginx_server server(download_locations());
    mkdir((server.root + "/slow").c_str(), 0755);
    std::string file = server.root + "/slow/arquivo.bin";
    // Both versions have the same length, so the size alone cannot reveal the change.
    std::string v1 = pattern(6 << 20, 11), v2 = pattern(6 << 20, 12);
    write_file(file, v1);
    std::string dest = dir + "/arquivo.bin";
    // Stops the download midway and returns the size of the partial file. At 4 MB/s the 6 MB file
    // takes about 1.5 s, while 300000 bytes arrive in under 0.1 s, which leaves plenty of time to
    // stop it before the end.
    auto interrupt = [&] {
        qv_http::download_start(net, server.url("/slow/arquivo.bin").c_str(), dest.c_str());
        for (int i = 0; i < 500 && qv_http::download_query(dest.c_str()).done_bytes < 300000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        qv_http::downloads_stop_all();
        qv_http::download_status st = qv_http::download_query(dest.c_str());
        EXPECT_FALSE(st.known);  // stopping forgets the records
        EXPECT_TRUE(exists(dest + ".parte"));
        EXPECT_TRUE(exists(dest + ".parte.validador"));
        return read_file(dest + ".parte").size();
    };

    size_t kept = interrupt();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, v1.size());
    qv_http::download_start(net, server.url("/fast/arquivo.bin").c_str(), dest.c_str());
    qv_http::download_status st = wait_download(dest);
    EXPECT_STREQ(st.error, "");
    EXPECT_TRUE(read_file(dest) == v1);
    std::string log = server.log_with("|206|");
    // nginx logs a double quote as \x22, so this also asks for a quoted validator right after the
    // range, not the "-" of an absent value.
    EXPECT_NE(log.find("|bytes=" + std::to_string(kept) + "-|\\x22"), std::string::npos) << log;
    EXPECT_NE(log.find("|206|"), std::string::npos) << log;

    unlink(dest.c_str());
    kept = interrupt();
    write_file(file, v2);
    // nginx builds its ETag from the modification time in seconds and the size. With equal sizes,
    // a rewrite within the same second could keep the old ETag, so the time is moved explicitly.
    set_mtime(file, 100);
    qv_http::download_start(net, server.url("/fast/arquivo.bin").c_str(), dest.c_str());
    st = wait_download(dest);
    EXPECT_STREQ(st.error, "");
    EXPECT_TRUE(read_file(dest) == v2) << "spliced instead of fetched whole";
    EXPECT_EQ(st.done_bytes, (int64_t)v2.size());
    // nginx logs a request after answering it, so the download can finish before its line appears.
    // Two different positions of the path mean that both /fast/ requests are there.
    for (int i = 0; i < 150; ++i) {  // until the second /fast/ request is logged
        log = server.log();
        size_t first = log.find("/fast/arquivo.bin|");
        if (first != std::string::npos && log.rfind("/fast/arquivo.bin|") != first) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(log.rfind("/fast/arquivo.bin|"), std::string::npos);
    EXPECT_NE(log.substr(log.rfind("/fast/arquivo.bin|")).find("|200|"), std::string::npos) << log;
    qv_http::downloads_stop_all();
}

}  // namespace nettest
