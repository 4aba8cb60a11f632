// The download threads under ThreadSanitizer, over the TCP transport compiled in (no
// host): complete, interrupted, resumed and concurrent downloads against nginx.
#include "../download_shared.h"
#include "tcp.h"

using namespace nettest;

namespace {

const qv_http::net_interfaces s_net = {&qv_socket::s_api, nullptr};

TEST(DownloadsTsan, LargeDownloadCompletes) { large_download_completes(s_net); }

TEST(DownloadsTsan, InterruptedDownloadResumesOrRestarts) {
    interrupted_download_resumes_or_restarts(s_net);
}

TEST(DownloadsTsan, ConcurrentDownloadsWhilePolling) {
    nginx_server server;
    std::vector<std::string> data, dests;
    for (int i = 0; i < 4; ++i) {
        data.push_back(pattern(1 << 20, 20 + i));
        write_file(server.root + "/f" + std::to_string(i), data.back());
        dests.push_back(server.dir + "/d" + std::to_string(i));
        qv_http::download_start(s_net, server.url("/f" + std::to_string(i)).c_str(),
                                dests.back().c_str());
    }
    for (int i = 0; i < 4; ++i) {
        qv_http::download_status st = wait_download(dests[i]);
        EXPECT_STREQ(st.error, "");
        EXPECT_TRUE(read_file(dests[i]) == data[i]);
    }
    // Restarting finished downloads joins their threads first.
    qv_http::download_start(s_net, server.url("/f0").c_str(), dests[0].c_str());
    EXPECT_STREQ(wait_download(dests[0]).error, "");
    qv_http::downloads_stop_all();
}

}  // namespace
