// Limits seen from outside: under a 4 GiB address-space limit, headers asking for huge
// images and pixel lists past the list limit or past the memory fail within a second of
// processor time, four under the sanitizers (a busy machine stretches the wall clock, not
// that); a save past a file-size limit fails and leaves the old file as it was. (prlimit --as
// cannot be combined with AddressSanitizer's shadow memory: the sanitized build runs the same
// probes without it.)
#include <dirent.h>

#include "image_test_util.h"

using namespace imgtest;

namespace {

const std::string k_probe = QV_IMAGE_PROBE;
const std::string k_tools = std::string("/usr/bin/python3 ") + QV_IMAGE_TEST_DIR + "/png_tools.py ";

std::string limited(const std::string& limit, const std::string& args) {
#ifdef QV_SANITIZED
    if (limit.rfind("--as", 0) == 0) return k_probe + " " + args;
#endif
    return "/usr/bin/prlimit " + limit + " -- " + k_probe + " " + args;
}

int entries(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
        closedir(d);
    }
    return n;
}

TEST(ImageLimits, HugeRequestsFailFastUnderAMemoryLimit) {
    std::string dir = temp_dir();
    write_file(dir + "/huge.ppm", "P6 100000 100000 255\n");
    std::string bmp(54, '\0');
    const unsigned char head[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54,   0, 0, 0,  40,
                                  0,   0,   0, 1, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 24, 0};
    std::memcpy(bmp.data(), head, sizeof head);  // width 1, height INT_MIN
    write_file(dir + "/huge.bmp", bmp + std::string(8, '\0'));
    ASSERT_EQ(run(k_tools + "huge " + dir + "/huge.png 65536 65536").status, 0);
    struct Case {
        std::string args;
        const char* text;
    };
    const Case cases[] = {
        {"load " + dir + "/huge.ppm", "imagem grande demais (100000 x 100000)"},
        {"load " + dir + "/huge.bmp", "imagem grande demais (1 x 2147483648)"},
        {"load " + dir + "/huge.png", "imagem grande demais (65536 x 65536)"},
        {"tolist 4097", "imagem grande demais para virar lista"},
        // Within the list limit, but past what 4 GiB can hold.
        {"tolist 4096", "sem memoria"},
    };
    for (const Case& c : cases) {
#ifdef QV_SANITIZED
        if (c.args == "tolist 4096") continue;  // no address-space limit here
#endif
        SCOPED_TRACE(c.args);
        command_result r;
        double cost = qvtest::processor_seconds_of([&] { r = run(limited("--as=4294967296", c.args)); });
        EXPECT_LT(cost, 1.0 * qvtest::k_sanitizer_slowdown) << "processor seconds of the probe";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, std::string(c.text) + "\n");
    }
}

TEST(ImageLimits, SavePastAFileSizeLimitKeepsTheOldFile) {
    runtime r;
    std::string dir = temp_dir();
    qv_image* pic = test_picture(200, 150, 3);
    qv_image* tiny = image_of(1, 1, 3, {1, 2, 3});
    for (const char* ext : {"ppm", "bmp", "png"}) {
        SCOPED_TRACE(ext);
        std::string src = dir + "/big." + ext, dst = dir + "/old." + ext;
        ASSERT_TRUE(qv_image_save(pic, src.c_str()));
        ASSERT_TRUE(qv_image_save(tiny, dst.c_str()));
        std::string before = read_file(dst);
        int files = entries(dir);
        command_result r = run(limited("--fsize=4096", "save " + src + " " + dst));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "erro ao gravar\n");
        EXPECT_EQ(read_file(dst), before);
        EXPECT_EQ(entries(dir), files);  // no temporary file left behind
        // without the limit the same save goes through
        EXPECT_EQ(run(k_probe + " save " + src + " " + dst).status, 0);
        EXPECT_EQ(read_file(dst).size(), read_file(src).size());
    }
    qv_image_release(pic);
    qv_image_release(tiny);
}

}  // namespace
