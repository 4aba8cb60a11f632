// Background downloads through the blocks and the download functions, against nginx and
// scripted peers on 127.0.0.1.
#include "download_shared.h"
#include "net_runtime.h"

using namespace nettest;

namespace {

TEST(Downloads, LargeDownloadCompletes) {
    net_runtime r;
    large_download_completes(r.net());
}

TEST(Downloads, InterruptedDownloadResumesOrRestarts) {
    net_runtime r;
    interrupted_download_resumes_or_restarts(r.net());
}

// The partial file is written by hand, with no validator beside it: the download must still
// continue from byte 1000 and deliver the whole file.
TEST(Downloads, PartialFileIsResumedWithARangeRequest) {
    net_runtime r;
    nginx_server server;
    std::string data = pattern(200000, 5);
    write_file(server.root + "/dados.bin", data);
    std::string dest = server.dir + "/dados.bin";
    write_file(dest + ".parte", data.substr(0, 1000));

    qv_block* download = r.make("Http.Download");
    qv_block* done = r.make("Http.Done");
    qv_block* error = r.make("Http.Error");
    qv_block* bytes = r.make("Http.Bytes");
    qv_block* progress = r.make("Http.Progress");
    // eval returns the block's error text, empty when the download was accepted. The transfer
    // itself goes on in the background, and the other blocks look it up by its destination.
    EXPECT_EQ(r.eval(download, {text(server.url("/dados.bin")), text(dest)}), "");
    // An output keeps the value of its last evaluation, so Done is evaluated again on each turn,
    // for about 30 s at most.
    for (int i = 0; i < 3000; ++i) {
        r.eval(done, {text(dest)});
        if (done->outputs[0].payload.i == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(done->outputs[0].payload.i, 1);
    r.eval(error, {text(dest)});
    EXPECT_EQ(out_text(error), "");
    r.eval(bytes, {text(dest)});
    // The count includes the 1000 bytes that were already on disk: 200000, not the 199000
    // transferred.
    EXPECT_EQ(bytes->outputs[0].payload.i, 200000);
    r.eval(progress, {text(dest)});
    EXPECT_EQ(progress->outputs[0].payload.r, 1.0);
    EXPECT_TRUE(read_file(dest) == data);
    // The "-" after the range is how nginx logs an absent value: without a stored validator the
    // request carries none. The 206 shows that the server sent the rest and not the whole file.
    std::string line =
        "/dados.bin|127.0.0.1:" + std::to_string(server.port) + "|bytes=1000-|-|206|";
    EXPECT_NE(server.log_with(line).find(line), std::string::npos) << server.log();

    // A name never downloaded counts as finished, with nothing done.
    r.eval(done, {text(dest + ".nunca")});
    EXPECT_EQ(done->outputs[0].payload.i, 1);
    r.eval(progress, {text(dest + ".nunca")});
    // Progress tells this case apart from a completed download, since Done gives 1 for both.
    EXPECT_EQ(progress->outputs[0].payload.r, 0.0);
    // The blocks are destroyed through the runtime that made them, so this comes before `r` goes
    // out of scope.
    for (qv_block* b : {download, done, error, bytes, progress}) qv_block_destroy(b, r.rt);
}

TEST(Downloads, OnePartialFileIsNeverWrittenByTwoDownloads) {
    net_runtime r;
    std::string dir = make_temp_dir("dl");
    nginx_server server(download_locations());
    mkdir((server.root + "/slow").c_str(), 0755);
    write_file(server.root + "/slow/lento.bin", pattern(2 << 20, 3));
    std::string dest = dir + "/lento.bin";

    // Two blocks of this library: the second is refused while the first runs.
    qv_block* first = r.make("Http.Download");
    qv_block* second = r.make("Http.Download");
    // At 4 MB/s the 2 MB file takes about half a second, so the first download is still running
    // when the second block is evaluated.
    EXPECT_EQ(r.eval(first, {text(server.url("/slow/lento.bin")), text(dest)}), "");
    EXPECT_EQ(r.eval(second, {text(server.url("/slow/lento.bin")), text(dest)}),
              "'" + dest + "' já está sendo baixado");
    // The blocks go away while the transfer may still be running; the end of the test waits for
    // that destination by name.
    qv_block_destroy(first, r.rt);
    qv_block_destroy(second, r.rt);

    // Another downloader (here the test itself) holds the partial file's lock.
    std::string other = dir + "/outro.bin";
    int fd = open((other + ".parte").c_str(), O_RDWR | O_CREAT, 0644);
    // A flock lock belongs to the open file description, not to the process. A second open of the
    // same file conflicts with it even here, which lets the test play the other downloader.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // This refusal is read from the status of the destination, while the one above came back from
    // the evaluation of the block.
    qv_http::download_start(r.net(), server.url("/fast/lento.bin").c_str(), other.c_str());
    qv_http::download_status st = wait_download(other);
    EXPECT_EQ(std::string(st.error), "'" + other + "' já está sendo baixado");
    // Closing the descriptor releases the lock, as no duplicate of it was made.
    close(fd);
    EXPECT_STREQ(wait_download(dest).error, "");
}

// Without Content-Length the progress stays 0 while bytes arrive, then becomes 1.
TEST(Downloads, ProgressWithoutALengthIsZeroUntilDone) {
    net_runtime r;
    // Atomic because the peer's handler reads it while the test writes it, and declared before the
    // peer so that it outlives the handler's use of it.
    std::atomic<bool> release{false};
    scripted_server peer([&release](int fd) {
        read_head(fd);
        // With HTTP/1.0 and no Content-Length, the body ends when the connection closes. The first
        // part is 15 bytes long, the count awaited below.
        send_text(fd, "HTTP/1.0 200 OK\r\n\r\nprimeira parte;");
        // Holds the connection open until the checks on the unfinished download are done. The
        // limit of about 5 s lets the handler end even if `release` is never set.
        for (int i = 0; i < 500 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        send_text(fd, "segunda parte");
    });
    std::string dest = make_temp_dir("dl") + "/sem-tamanho.txt";
    qv_block* download = r.make("Http.Download");
    qv_block* progress = r.make("Http.Progress");
    qv_block* bytes = r.make("Http.Bytes");
    qv_block* done = r.make("Http.Done");
    EXPECT_EQ(r.eval(download, {text(peer.url()), text(dest)}), "");
    // Waits until the first part has been counted, so that the zero progress seen next belongs to
    // a download with bytes already received and not to one yet to start.
    for (int i = 0; i < 500; ++i) {
        r.eval(bytes, {text(dest)});
        if (bytes->outputs[0].payload.i == 15) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(bytes->outputs[0].payload.i, 15);
    r.eval(progress, {text(dest)});
    EXPECT_EQ(progress->outputs[0].payload.r, 0.0);
    r.eval(done, {text(dest)});
    EXPECT_EQ(done->outputs[0].payload.i, 0);
    // From here the peer sends the second part and closes the connection, which is the end of the
    // body.
    release = true;
    for (int i = 0; i < 500 && done->outputs[0].payload.i != 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.eval(done, {text(dest)});
    }
    // Evaluated again because the output still holds the 0.0 from before the end.
    r.eval(progress, {text(dest)});
    EXPECT_EQ(progress->outputs[0].payload.r, 1.0);
    EXPECT_EQ(read_file(dest), "primeira parte;segunda parte");
    for (qv_block* b : {download, progress, bytes, done}) qv_block_destroy(b, r.rt);
}

// The partial file holds five bytes, so the first request asks for `bytes=5-`. The table gives
// different answers to it, and a request without Range gets the whole ten-byte file. A null
// `result` marks the row where the download fails and the partial file must stay as it was.
TEST(Downloads, RepliesThatDoNotContinueTheFile) {
    struct Case {
        const char* name;
        std::string first_reply;  // to the request with Range
        const char* result;
        const char* error;
    } cases[] = {
        {"206 elsewhere restarts from zero",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/10\r\nContent-Length: "
         "10\r\n\r\n0123456789",
         "0123456789", ""},
        {"200 rewrites", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", "0123456789",
         ""},
        {"416 deletes and fetches again", "HTTP/1.1 416 Range Not Satisfiable\r\n\r\n",
         "0123456789", ""},
        {"404 keeps the partial file", "HTTP/1.1 404 Not Found\r\n\r\n", nullptr,
         "o servidor respondeu 404"},
    };
    net_runtime r;
    std::string dir = make_temp_dir("dl");
    for (const Case& c : cases) {
        std::string first = c.first_reply;
        // Declared outside the peer's block because the handler fills it by reference; it is read
        // after that block has closed.
        std::vector<std::string> heads;
        std::string dest = dir + "/arquivo";
        write_file(dest + ".parte", "01234");
        {
            scripted_server peer(
                [&heads, first](int fd) {
                    // The answer depends on the Range header and not on the order of the requests.
                    // After the 416, a new request without Range receives the full file; were it
                    // to ask for a range again, it would get the same 416.
                    std::string head = read_head(fd);
                    heads.push_back(head);
                    send_text(fd, head.find("Range:") != std::string::npos
                                      ? first
                                      : "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
                },
                2);
            qv_http::download_start(r.net(), peer.url("/arquivo").c_str(), dest.c_str());
            qv_http::download_status st = wait_download(dest);
            EXPECT_STREQ(st.error, c.error) << c.name;
            // On Linux this makes an accept waiting on the listening socket return, so a case that
            // used a single connection need not wait for another.
            shutdown(peer.listener, SHUT_RDWR);
        }
        // An assertion that ends the test, because `heads[0]` on an empty vector would be
        // undefined behaviour.
        ASSERT_FALSE(heads.empty());
        EXPECT_NE(heads[0].find("\r\nRange: bytes=5-\r\n"), std::string::npos) << heads[0];
        if (c.result) {
            EXPECT_EQ(read_file(dest), c.result) << c.name;
            EXPECT_FALSE(exists(dest + ".parte")) << c.name;
        } else {
            EXPECT_EQ(read_file(dest + ".parte"), "01234") << c.name;
        }
        // The cases share one destination name: a leftover partial file would change what the next
        // case starts from.
        unlink(dest.c_str());
        unlink((dest + ".parte").c_str());
    }
}

// A 206 reply is checked against what was asked and what arrived: a range short of the
// file, a body short of the range or a header that disagrees fails and keeps what came in
// the partial file; only a range reaching the announced end completes the file.
TEST(Downloads, PartialRepliesAreCheckedAgainstTheFile) {
    // Ends right after "bytes ", so that a row continues with its own range and total, then the
    // remaining headers, the blank line and the body.
    const std::string k_206 = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes ";
    struct Case {
        const char* name;
        const char* partial;  // the .parte file before the download ("": none)
        std::string reply;
        const char* error;
        const char* kept;    // the .parte file after it (null: none)
        const char* result;  // the destination after it (null: none)
        // `done` includes what the partial file already had: five bytes resumed with "567" give 8
        // of 10. A reply refused for its Content-Range leaves 0 and -1, even in the last row,
        // where five bytes are on disk. In the row with a chunked body past the range, all ten
        // bytes are kept, but as a partial file, because the reply itself was wrong.
        int64_t done, total;
    } cases[] = {
        {"no Range asked, 206 of the first 5 of 100", "",
         k_206 + "0-4/100\r\nContent-Length: 5\r\n\r\n01234",
         "o servidor mandou só os bytes 0 a 4 de 100 (o .parte fica: baixar de novo continua)",
         "01234", nullptr, 5, 100},
        {"no Range asked, 206 of the whole file", "",
         k_206 + "0-9/10\r\nContent-Length: 10\r\n\r\n0123456789", "", nullptr, "0123456789", 10,
         10},
        {"no Range asked, 206 of a file of unknown size", "",
         k_206 + "0-4/*\r\nContent-Length: 5\r\n\r\n01234",
         "resposta inválida de 127.0.0.1: Content-Range inesperado", nullptr, nullptr, 0, -1},
        {"no Range asked, 206 without Content-Range", "",
         "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\n01234",
         "resposta inválida de 127.0.0.1: Content-Range inesperado", nullptr, nullptr, 0, -1},
        {"resumed to the end", "01234", k_206 + "5-9/10\r\nContent-Length: 5\r\n\r\n56789", "",
         nullptr, "0123456789", 10, 10},
        {"resumed short of the end", "01234", k_206 + "5-7/10\r\nContent-Length: 3\r\n\r\n567",
         "o servidor mandou só os bytes 5 a 7 de 10 (o .parte fica: baixar de novo continua)",
         "01234567", nullptr, 8, 10},
        {"body short of the range", "01234", k_206 + "5-9/10\r\nConnection: close\r\n\r\n567",
         "a conexão fechou faltando 2 bytes", "01234567", nullptr, 8, 10},
        {"body past the range", "01234", k_206 + "5-9/10\r\n\r\n56789extra", "", nullptr,
         "0123456789", 10, 10},
        {"chunked body short of the range", "01234",
         k_206 + "5-9/10\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n567\r\n0\r\n\r\n",
         "o servidor mandou 3 bytes em vez de 5", "01234567", nullptr, 8, 10},
        {"chunked body past the range: nothing past it is written", "01234",
         k_206 + "5-9/10\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n56789xyz\r\n0\r\n\r\n",
         "o servidor mandou mais que os 5 bytes de 5 a 9", "0123456789", nullptr, 10, 10},
        {"Content-Length against the range", "01234",
         k_206 + "5-9/10\r\nContent-Length: 3\r\n\r\n567",
         "resposta inválida de 127.0.0.1: Content-Range inválido", "01234", nullptr, 0, -1},
    };
    net_runtime r;
    std::string dir = make_temp_dir("dl");
    for (const Case& c : cases) {
        std::string dest = dir + "/arquivo";
        // An empty string means no partial file at all, not an empty one, so the download starts
        // without a Range.
        if (c.partial[0]) write_file(dest + ".parte", c.partial);
        std::string reply = c.reply;
        // Filled by the handler through a reference and read after the peer's block, when the
        // exchange is over.
        std::string head;
        {
            scripted_server peer([&head, reply](int fd) {
                head = read_head(fd);
                send_text(fd, reply);
            });
            qv_http::download_start(r.net(), peer.url("/arquivo").c_str(), dest.c_str());
            qv_http::download_status st = wait_download(dest);
            EXPECT_STREQ(st.error, c.error) << c.name;
            EXPECT_EQ(st.done_bytes, c.done) << c.name;
            EXPECT_EQ(st.total, c.total) << c.name;
        }
        // Compares two booleans, so it fails both when a Range is missing and when one is sent
        // with no partial file to continue.
        EXPECT_EQ(head.find("\r\nRange:") != std::string::npos, c.partial[0] != 0) << c.name;
        // Existence is checked in both directions: a file that should have gone is an error just
        // like one that should have stayed.
        EXPECT_EQ(exists(dest + ".parte"), c.kept != nullptr) << c.name;
        if (c.kept) {
            EXPECT_EQ(read_file(dest + ".parte"), c.kept) << c.name;
        }
        EXPECT_EQ(exists(dest), c.result != nullptr) << c.name;
        if (c.result) {
            EXPECT_EQ(read_file(dest), c.result) << c.name;
        }
        // The three names are cleared because the next case uses the same destination; a stale
        // partial file or validator would alter its request.
        unlink(dest.c_str());
        unlink((dest + ".parte").c_str());
        unlink((dest + ".parte.validador").c_str());
    }
}

// The requested offset of a Range header ("bytes=N-"), or -1 without one.
int64_t range_asked(const std::string& head) {
    size_t at = head.find("\r\nRange: bytes=");
    // 15 is the length of the text searched for, counting the CR and LF, so the conversion starts
    // at the first digit. It stops at the "-": "bytes=100000-" gives 100000.
    return at == std::string::npos ? -1 : std::stoll(head.substr(at + 15));
}

// A resumed reply that leaves the file's size unknown ("/*") is not the end of the file:
// the download asks again from the new end until the server says it is whole (a 416, or a
// reply reaching a known end), as long as the replies bring more than a few bytes each.
// Any other outcome is a failure that keeps the partial file.
TEST(Downloads, RangesOfUnknownSizeAreFollowedToTheEnd) {
    const std::string data = pattern(300000, 9);
    const int64_t size = (int64_t)data.size();
    // Builds a 206 with `n` bytes from offset `from`. The end of a Content-Range is inclusive,
    // hence the -1: 1000 bytes from 100000 are announced as 100000-100999. `total` is text so that
    // it can also be "*".
    auto part = [&data](int64_t from, int64_t n, const std::string& total) {
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
               "-" + std::to_string(from + n - 1) + "/" + total +
               "\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + data.substr(from, n);
    };
    // The reply seen in the field: 1000 bytes of unknown total, at the resume offset.
    auto first_or = [&part](std::function<std::string(int64_t)> then) {
        // `then` is copied because the parameter is gone by the time the returned function runs;
        // `part` can be held by reference as it lives until the end of the test.
        return [&part, then](int64_t from) {
            return from == 100000 ? part(from, 1000, "*") : then(from);
        };
    };
    auto unknown_pieces = [&part, size](std::string end) {
        // Serves up to 100000 bytes at a time without telling the size. After the first 1000
        // bytes, the request at 101000 gets 100000, the one at 201000 gets the last 99000, and the
        // one at 300000, now past the end, gets `end`.
        return [&part, size, end](int64_t from) {
            return from < size ? part(from, std::min<int64_t>(100000, size - from), "*") : end;
        };
    };
    const std::string k_416 = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
    const std::string k_416_sized =
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */300000\r\n\r\n";
    // Gives a size smaller than the 300000 bytes already received, so this 416 cannot be taken as
    // the end of the file.
    const std::string k_416_other =
        "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */250000\r\n\r\n";
    // The rows fix the whole sequence of requests, not just the outcome. A single 1000-byte piece
    // is accepted, but eight one-byte pieces in a row, from 100000 to 100007, end in an error with
    // 100008 bytes kept. Among the failures, progress is above zero just where a reply told the
    // size: 102000 of 300000.
    struct Case {
        const char* name;
        std::function<std::string(int64_t from)> reply;  // "": close without a reply
        std::vector<int64_t> asked;                      // the offsets of the requests
        const char* error;
        int64_t kept;  // the partial file's size after it (-1: none, the file is complete)
        double progress;
    } cases[] = {
        {"unknown size, then a 416", first_or(unknown_pieces(k_416)),
         {100000, 101000, 201000, 300000}, "", -1, 1.0},
        {"unknown size, then a 416 giving the size", first_or(unknown_pieces(k_416_sized)),
         {100000, 101000, 201000, 300000}, "", -1, 1.0},
        {"unknown size, then a reply reaching its known end",
         first_or([&](int64_t from) { return part(from, size - from, "300000"); }),
         {100000, 101000}, "", -1, 1.0},
        {"unknown size, then the server closes without a reply",
         first_or([](int64_t) { return std::string(); }), {100000, 101000},
         "resposta inválida de 127.0.0.1", 101000, 0.0},
        {"unknown size, then a server error",
         first_or([](int64_t) {
             return std::string("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
         }),
         {100000, 101000}, "o servidor respondeu 500", 101000, 0.0},
        {"unknown size, then a 416 giving another size", unknown_pieces(k_416_other),
         {100000, 200000, 300000},
         "o servidor diz que o arquivo tem 250000 bytes, mas já chegaram 300000 (o .parte fica)",
         300000, 0.0},
        {"one byte of unknown size at every offset",
         [&part](int64_t from) { return part(from, 1, "*"); },
         {100000, 100001, 100002, 100003, 100004, 100005, 100006, 100007},
         "o servidor mandou 8 pedaços de menos de 65536 bytes sem dizer o tamanho do arquivo (o "
         ".parte fica)",
         100008, 0.0},
        {"unknown size, then a known end not reached",
         first_or([&](int64_t from) { return part(from, 1000, "300000"); }), {100000, 101000},
         "o servidor mandou só os bytes 101000 a 101999 de 300000 (o .parte fica: baixar de novo "
         "continua)",
         102000, 102000.0 / 300000.0},
    };
    net_runtime r;
    std::string dir = make_temp_dir("dl");
    // The same blocks serve all the cases, with the same destination, so a finished download, even
    // a failed one, must not prevent a new one under its name.
    qv_block* download = r.make("Http.Download");
    qv_block* done = r.make("Http.Done");
    qv_block* error = r.make("Http.Error");
    qv_block* progress = r.make("Http.Progress");
    qv_block* bytes = r.make("Http.Bytes");
    for (const Case& c : cases) {
        std::string dest = dir + "/grande.bin";
        // These 100000 bytes make the first request ask for offset 100000, the one `first_or`
        // answers with the short piece.
        write_file(dest + ".parte", data.substr(0, 100000));
        std::vector<int64_t> asked;
        {
            auto reply = c.reply;
            scripted_server peer(
                [&asked, reply](int fd) {
                    int64_t from = range_asked(read_head(fd));
                    // Recorded before the reply goes out, so the list already holds this offset
                    // when the download reacts to the answer.
                    asked.push_back(from);
                    send_text(fd, reply(from));
                },
                20);
            EXPECT_EQ(r.eval(download, {text(peer.url("/grande.bin")), text(dest)}), "");
            // Waits about 20 s at most, and inside the peer's block, because the download may
            // still need several connections.
            for (int i = 0; i < 2000; ++i) {
                r.eval(done, {text(dest)});
                if (done->outputs[0].payload.i == 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_EQ(done->outputs[0].payload.i, 1) << c.name;
        }
        // Exact equality catches a repeated or skipped offset and also a request made after the
        // file was known to be complete.
        EXPECT_EQ(asked, c.asked) << c.name;
        r.eval(bytes, {text(dest)});
        // A `kept` of -1 stands for a complete file, whose count must be the full 300000.
        EXPECT_EQ(bytes->outputs[0].payload.i, c.kept < 0 ? size : c.kept) << c.name;
        r.eval(error, {text(dest)});
        EXPECT_EQ(out_text(error), c.error) << c.name;
        r.eval(progress, {text(dest)});
        EXPECT_DOUBLE_EQ(progress->outputs[0].payload.r, c.progress) << c.name;
        if (c.kept < 0) {
            EXPECT_TRUE(read_file(dest) == data) << c.name;
            EXPECT_FALSE(exists(dest + ".parte")) << c.name;
        } else {
            EXPECT_FALSE(exists(dest)) << c.name;
            // Comparing with the start of the original data, and not just the length, shows that
            // the pieces were joined at the right offsets.
            EXPECT_TRUE(read_file(dest + ".parte") == data.substr(0, (size_t)c.kept)) << c.name;
        }
        unlink(dest.c_str());
        unlink((dest + ".parte").c_str());
    }
    for (qv_block* b : {download, done, error, progress, bytes}) qv_block_destroy(b, r.rt);
}

// The partial file, its validator and the destination are names the user chose: a FIFO,
// a folder or a device there is refused at once (or, for the validator, left unused), and
// left as it was.
TEST(Downloads, NamesThatAreNotRegularFilesAreRefused) {
    // DEVICE is made below as a symbolic link to /dev/null, since creating a device node needs
    // privileges that a test usually lacks.
    enum kind { FIFO, FOLDER, DEVICE };
    struct Case {
        const char* name;
        const char* suffix;  // appended to the destination
        kind what;
        // An empty text means that the download must succeed, as in the validator row.
        std::string error;  // "<dest>" stands for the destination
    } cases[] = {
        {"partial file is a FIFO", ".parte", FIFO,
         "não abriu '<dest>.parte' para gravar: não é um arquivo comum"},
        {"partial file is a folder", ".parte", FOLDER,
         "não abriu '<dest>.parte' para gravar: é uma pasta"},
        {"partial file is a device", ".parte", DEVICE,
         "não abriu '<dest>.parte' para gravar: não é um arquivo comum"},
        {"destination is a FIFO", "", FIFO, "não grava em '<dest>': não é um arquivo comum"},
        {"destination is a folder", "", FOLDER, "não grava em '<dest>': é uma pasta"},
        {"destination is a device", "", DEVICE, "não grava em '<dest>': não é um arquivo comum"},
        {"validator is a FIFO: resumed without it", ".parte.validador", FIFO, ""},
    };
    net_runtime r;
    std::string dir = make_temp_dir("dl");
    for (const Case& c : cases) {
        std::string dest = dir + "/arquivo";
        // With an empty suffix the odd object is the destination itself.
        std::string odd = dest + c.suffix;
        bool resumes = std::string(c.suffix) == ".parte.validador";
        // The validator matters when there is something to resume, so this row also gets a real
        // partial file of five bytes.
        if (resumes) write_file(dest + ".parte", "01234");
        int made = c.what == FIFO     ? mkfifo(odd.c_str(), 0644)
                   : c.what == FOLDER ? mkdir(odd.c_str(), 0755)
                                      : symlink("/dev/null", odd.c_str());
        // Stops here if the object could not be made, for instance because the name is still
        // taken: the checks below would otherwise judge something else.
        ASSERT_EQ(made, 0) << c.name;
        std::string expected = c.error;
        // Replaces the marker, six characters long, until none is left. The loop ends because the
        // destination path does not contain the marker.
        for (size_t at; (at = expected.find("<dest>")) != std::string::npos;)
            expected.replace(at, 6, dest);
        {
            scripted_server peer([](int fd) {
                // A request from offset 5 gets the last five bytes and another one the whole file,
                // so both lead to the same ten bytes.
                send_text(fd, range_asked(read_head(fd)) == 5
                                  ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                    "5-9/10\r\nContent-Length: 5\r\n\r\n56789"
                                  : "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789");
            });
            qv_http::download_start(r.net(), peer.url("/arquivo").c_str(), dest.c_str());
            // Ten seconds instead of the usual sixty: opening a FIFO normally blocks until its
            // other end is opened, and a download caught there would never finish. The next line
            // turns that into a clear failure.
            qv_http::download_status st = wait_download(dest, 10);
            ASSERT_TRUE(st.finished) << c.name << ": the download is stuck";
            EXPECT_EQ(std::string(st.error), expected) << c.name;
        }
        struct stat st;
        // lstat and not stat, so that the link to /dev/null is examined itself and not what it
        // points to.
        bool kept = lstat(odd.c_str(), &st) == 0;
        EXPECT_TRUE(kept) << c.name << ": removed";
        bool same = c.what == FIFO     ? S_ISFIFO(st.st_mode)
                    : c.what == FOLDER ? S_ISDIR(st.st_mode)
                                       : S_ISLNK(st.st_mode);
        // An object that has disappeared was already reported above; its type is judged when it is
        // still there.
        EXPECT_TRUE(!kept || same) << c.name << ": replaced";
        // With an odd validator the file must be complete. With an odd partial file no destination
        // may appear, and with an odd destination no partial file may be left behind.
        if (resumes) {
            EXPECT_EQ(read_file(dest), "0123456789") << c.name;
        } else if (c.suffix[0]) {
            EXPECT_FALSE(exists(dest)) << c.name;
        } else {
            EXPECT_FALSE(exists(dest + ".parte")) << c.name;
        }
        // unlink does not remove folders, hence the rmdir. For the device it removes the link and
        // leaves /dev/null alone.
        if (c.what == FOLDER)
            rmdir(odd.c_str());
        else
            unlink(odd.c_str());
        // When the destination was the odd object it is already gone, and the failure of this call
        // does not matter.
        unlink(dest.c_str());
        unlink((dest + ".parte").c_str());
    }
}

}  // namespace
