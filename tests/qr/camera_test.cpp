// Camera capture against a scripted V4L2 driver played through the system-call table: the
// driver's descriptors are real (on /dev/null) and its buffers really mapped, so leaks show.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qr.h"
#include "qr_test_util.h"
#include "../fixtures/shell.h"
#include "../fixtures/process.h"

namespace {

// Only the scripted driver answers this path; named per process, as suites run side by side.
const std::string kDevice = "/tmp/qv-fake-video-" + std::to_string(getpid());

// One driver buffer. memory stays null until fake_mmap fills it in, and queued is true while the
// driver owns the buffer and may write to it.
struct fake_buffer {
    uint8_t* memory = nullptr;
    size_t length = 0;
    bool queued = false;
};

// What the driver does; each test changes a few fields.
struct fake_driver {
    bool mjpeg_only = false;
    // Upper limit on the buffers REQBUFS grants; a smaller request is met as asked.
    uint32_t granted = 4;
    uint32_t width = 0, height = 0;  // answered size; 0: as asked
    uint32_t pad = 0;                // bytes after each row
    unsigned long fail_request = 0;  // this ioctl fails with fail_errno
    int fail_errno = EIO;
    int eintr = 0;  // this many ioctls fail with EINTR first
    bool eintr_forever = false;
    int enodev_after = -1;         // DQBUF answers ENODEV after this many frames
    uint32_t bytesused_short = 0;  // frames report this many bytes less than needed

    // The descriptor of the current open, or -1 when closed. The fake calls compare against it to
    // recognise the camera.
    int fd = -1;
    int opens = 0, closes = 0, maps = 0, unmaps = 0;
    bool streaming = false;
    // Bytes from one row to the next, set by S_FMT as 2 * width + pad.
    uint32_t stride = 0;
    std::vector<fake_buffer> buffers;
    // Indices of captured buffers, oldest first; DQBUF takes them from the front.
    std::deque<uint32_t> filled;
    int dequeued = 0;
    // Every ioctl in order, failed and interrupted ones included, so a test can put a bound on
    // retries.
    std::vector<unsigned long> calls;

    // The driver captures a grey picture into the first queued buffer as YUYV.
    bool capture(const grey_image& img) {
        // Needs buffers that are already mapped and queued. It returns false when none is queued,
        // which is how a test notices that buffers were not given back.
        for (uint32_t i = 0; i < buffers.size(); i++) {
            fake_buffer& b = buffers[i];
            if (!b.queued) continue;
            memset(b.memory, 0xEE, b.length);  // padding shows if it is ever copied
            for (uint32_t y = 0; y < height; y++)
                for (uint32_t x = 0; x < width; x++) {
                    // YUYV takes two bytes a pixel, brightness first. With width 328 and pad 64
                    // the stride is 720, so the pixel at x 1, y 2 starts at 2 * 720 + 2 = 1442.
                    uint8_t* p = b.memory + (size_t)y * stride + 2 * x;
                    // The driver's frame may be larger than the picture; pixels outside the
                    // picture become white.
                    p[0] = x < (uint32_t)img.width && y < (uint32_t)img.height
                               ? img.pixels[(size_t)y * img.width + x]
                               : 255;
                    // 128 is the neutral colour value, so the picture stays grey.
                    p[1] = 128;
                }
            b.queued = false;
            filled.push_back(i);
            return true;
        }
        return false;
    }
};

// The system-call table holds plain function pointers with no context argument, so the fake
// functions reach the running test's driver through this global.
fake_driver* s_drv;

int fake_open(const char* path, int flags) {
    if (kDevice != path) {
        errno = ENOENT;
        return -1;
    }
    // A real descriptor is opened so that one left open shows in the process's descriptor count.
    // The caller's flags are not passed on.
    s_drv->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    s_drv->opens++;
    return s_drv->fd;
}

// Counts the close of the camera's own descriptor; other descriptors are closed without being
// counted.
int fake_close(int fd) {
    if (fd == s_drv->fd) {
        s_drv->closes++;
        s_drv->fd = -1;
    }
    return close(fd);
}

// The order of the checks matters: the call is recorded first, then a wrong descriptor, an
// interruption and the scripted failure are tried, and last the normal answer. An interrupted call
// therefore counts in calls but changes no driver state apart from the eintr countdown.
int fake_ioctl(int fd, unsigned long request, void* arg) {
    fake_driver& d = *s_drv;
    d.calls.push_back(request);
    if (fd != d.fd) return errno = EBADF, -1;
    if (d.eintr_forever || d.eintr > 0) {
        d.eintr--;
        return errno = EINTR, -1;
    }
    if (request == d.fail_request) return errno = d.fail_errno, -1;
    switch (request) {
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // The request still succeeds, as a V4L2 driver may answer with another format than the one
        // asked. The caller has to check what came back.
        if (d.mjpeg_only) f->fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        // A size left at 0 takes the requested one and is remembered for the buffers and for
        // capture. A request of 160x120 without padding gives a stride of 320 and an image of
        // 38400 bytes.
        if (!d.width) d.width = f->fmt.pix.width;
        if (!d.height) d.height = f->fmt.pix.height;
        f->fmt.pix.width = d.width;
        f->fmt.pix.height = d.height;
        d.stride = 2 * d.width + d.pad;
        f->fmt.pix.bytesperline = d.stride;
        f->fmt.pix.sizeimage = d.stride * d.height;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // A count of 0 frees the buffers, so an empty list later proves that the camera code gave
        // them back.
        if (r->count == 0) {
            d.buffers.clear();
            return 0;
        }
        r->count = d.granted < r->count ? d.granted : r->count;
        d.buffers.assign(r->count, fake_buffer());
        // The length is fixed here from the format, so S_FMT has to come before REQBUFS. The
        // memory itself arrives with fake_mmap.
        for (auto& b : d.buffers) b.length = (size_t)d.stride * d.height;
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.buffers.size()) return errno = EINVAL, -1;
        b->length = (uint32_t)d.buffers[b->index].length;
        // The offset is just a token for the buffer: index 2 gives 0x200000, and fake_mmap divides
        // by 0x100000 to get 2 again.
        b->m.offset = b->index * 0x100000u;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Queueing a buffer the driver already owns is an error, so giving one back twice does not
        // pass silently.
        if (b->index >= d.buffers.size() || d.buffers[b->index].queued) return errno = EINVAL, -1;
        d.buffers[b->index].queued = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Checked before the empty queue, so an unplugged camera reports ENODEV rather than
        // EAGAIN. With enodev_after at 1, the first frame comes out and the next DQBUF fails.
        if (d.enodev_after >= 0 && d.dequeued >= d.enodev_after) return errno = ENODEV, -1;
        if (!d.streaming || d.filled.empty()) return errno = EAGAIN, -1;
        b->index = d.filled.front();
        d.filled.pop_front();
        // The padding after the last row is not counted as used. For 328x250 with pad 64 the
        // buffer has 720 * 250 = 180000 bytes and the frame reports 179936, exactly what its
        // pixels need.
        b->bytesused = (uint32_t)(d.buffers[b->index].length - d.pad - d.bytesused_short);
        b->length = (uint32_t)d.buffers[b->index].length;
        d.dequeued++;
        return 0;
    }
    case VIDIOC_STREAMON: d.streaming = true; return 0;
    case VIDIOC_STREAMOFF: d.streaming = false; return 0;
    }
    // Requests the script doesn't know get ENOTTY, the usual answer of a device that lacks an
    // ioctl.
    return errno = ENOTTY, -1;
}

void* fake_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    fake_driver& d = *s_drv;
    uint32_t index = (uint32_t)(offset / 0x100000);
    // The offset and length must be those QUERYBUF handed out, on the open descriptor.
    if (fd != d.fd || index >= d.buffers.size() || length != d.buffers[index].length)
        return errno = EINVAL, MAP_FAILED;
    // Anonymous memory stands behind the buffer, as /dev/null has none to offer. capture writes
    // through this same mapping, so the protection asked for must include writing.
    void* p = mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return p;
    d.buffers[index].memory = static_cast<uint8_t*>(p);
    d.maps++;
    return p;
}

int fake_munmap(void* address, size_t length) {
    s_drv->unmaps++;
    return munmap(address, length);
}

// The table installed for the scripted tests. Tests that need one call to behave differently copy
// it and replace that entry.
const qv_camera_sys s_fake = {
    .open = fake_open,
    .close = fake_close,
    .ioctl = fake_ioctl,
    .mmap = fake_mmap,
    .munmap = fake_munmap,
};

// A QR code with payload text drawn into a grey picture of the given size.
grey_image qr_picture(const char* text, int width, int height) {
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int size = qv_qr_encode(text, m.data(), m.size());
    grey_image code = draw_modules(m.data(), size, 3);
    grey_image img;
    img.width = width;
    img.height = height;
    // Light grey surrounds the code, which is placed 30 pixels in and 10 down. The loops below
    // stop at the picture's edge, so a code that doesn't fit is cut, not written out of bounds.
    img.pixels.assign((size_t)width * height, 230);
    for (int y = 0; y < code.height && y + 10 < height; y++)
        for (int x = 0; x < code.width && x + 30 < width; x++)
            img.pixels[(size_t)(y + 10) * width + x + 30] = code.pixels[(size_t)y * code.width + x];
    return img;
}

// Returns every payload the reader reports, in its order. The callback captures nothing, so it can
// be passed as a plain function pointer, and the vector travels through the context argument.
std::vector<std::string> read_codes(const uint8_t* grey, int w, int h) {
    std::vector<std::string> got;
    qv_qr_reader* reader = qv_qr_reader_new();
    qv_qr_reader_scan(
        reader, grey, w, h,
        [](const uint8_t* p, int32_t n, void* c) {
            static_cast<std::vector<std::string>*>(c)->emplace_back((const char*)p, n);
        },
        &got);
    qv_qr_reader_free(reader);
    return got;
}

class Camera : public ::testing::Test {
  protected:
    fake_driver drv;
    int fds_before = 0;
    void SetUp() override {
        // The driver must be in place before the camera is opened, since every fake call goes
        // through this pointer.
        s_drv = &drv;
        setenv("QUOVIX_CAMERA", kDevice.c_str(), 1);
        qv_camera_set_sys(&s_fake);
        fds_before = qvtest::open_descriptors();
    }
    void TearDown() override {
        // Closing comes first, while the fake table and the driver are still installed, because it
        // unmaps and closes through them. The checks below then compare what was taken with what
        // was returned.
        qv_camera_close();
        EXPECT_EQ(qvtest::open_descriptors(), fds_before) << "descriptor leaked";
        EXPECT_EQ(drv.opens, drv.closes);
        EXPECT_EQ(drv.maps, drv.unmaps);
        qv_camera_set_sys(nullptr);
        unsetenv("QUOVIX_CAMERA");
        s_drv = nullptr;
    }
};

TEST_F(Camera, StreamsQrFramesAndASecondRequestWithoutNewFrameGivesNothing) {
    ASSERT_TRUE(qv_camera_open(320, 240)) << qv_camera_error();
    EXPECT_TRUE(qv_camera_is_open());
    EXPECT_STREQ(qv_camera_error(), "");
    // The second open succeeds without another open call, as the count on the next line confirms.
    EXPECT_TRUE(qv_camera_open(320, 240));  // already open: nothing new
    EXPECT_EQ(drv.opens, 1);
    std::vector<uint8_t> grey(320 * 240);
    int32_t w = 0, h = 0;
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);  // nothing captured yet

    ASSERT_TRUE(drv.capture(qr_picture("quadro da camera", 320, 240)));
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(read_codes(grey.data(), w, h), std::vector<std::string>{"quadro da camera"});
    // A frame is delivered once; with no new capture the answer is 0 again.
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);

    // The buffer went back to the driver: capture goes on with all four.
    for (int i = 0; i < 10; i++) {
        // The driver grants at most four buffers, so ten captures can succeed only if each one
        // read is queued again.
        ASSERT_TRUE(drv.capture(qr_picture("de novo", 320, 240))) << i;
        ASSERT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    }
    qv_camera_close();
    EXPECT_FALSE(qv_camera_is_open());
    EXPECT_FALSE(drv.streaming);
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);
    qv_camera_close();  // harmless twice
}

TEST_F(Camera, NewestOfSeveralFramesWinsAndAllBuffersReturn) {
    ASSERT_TRUE(qv_camera_open(200, 150));
    ASSERT_TRUE(drv.capture(qr_picture("um", 200, 150)));
    ASSERT_TRUE(drv.capture(qr_picture("dois", 200, 150)));
    ASSERT_TRUE(drv.capture(qr_picture("tres", 200, 150)));
    std::vector<uint8_t> grey(200 * 150);
    int32_t w, h;
    // One request drains all three waiting frames and hands out the last.
    ASSERT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    EXPECT_EQ(read_codes(grey.data(), w, h), std::vector<std::string>{"tres"});
    // The two frames passed over must be queued again as well, not just the one delivered.
    for (const auto& b : drv.buffers) EXPECT_TRUE(b.queued);
}

// The driver pads its rows: the grey frame is taken with its stride and never carries the
// padding; the driver may also answer another size than the one asked.
TEST_F(Camera, PaddedStrideAndTheDriversSize) {
    // The script is set before opening because S_FMT reads it. The stride becomes 2 * 328 + 64 =
    // 720.
    drv.pad = 64;
    drv.width = 328;
    drv.height = 250;
    ASSERT_TRUE(qv_camera_open(320, 240));
    grey_image pic = qr_picture("com passo", 328, 250);
    ASSERT_TRUE(drv.capture(pic));
    // Sized for the driver's answer of 328x250, not for the 320x240 requested.
    std::vector<uint8_t> grey(328 * 250);
    int32_t w, h;
    ASSERT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    EXPECT_EQ(w, 328);
    EXPECT_EQ(h, 250);
    // Comparing every pixel catches a wrong stride and copied padding, which capture filled with
    // 0xEE.
    EXPECT_EQ(grey, pic.pixels);
    EXPECT_EQ(read_codes(grey.data(), w, h), std::vector<std::string>{"com passo"});
}

TEST_F(Camera, SmallBufferAndShortFramesCopyNothing) {
    ASSERT_TRUE(qv_camera_open(160, 120));
    ASSERT_TRUE(drv.capture(qr_picture("x", 160, 120)));
    std::vector<uint8_t> grey(160 * 120);
    int32_t w = -1, h = -1;
    // Too small a buffer: nothing is dequeued, the frame waits.
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size() - 1, &w, &h), 0);
    // The size outputs stay untouched when no frame is delivered.
    EXPECT_EQ(w, -1);
    EXPECT_EQ(drv.filled.size(), 1u);
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    // A frame shorter than the format says is skipped and its buffer given back.
    drv.bytesused_short = 1;
    // The frame now reports 38399 bytes where 160 * 120 pixels need 38400.
    ASSERT_TRUE(drv.capture(qr_picture("x", 160, 120)));
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);
    for (const auto& b : drv.buffers) EXPECT_TRUE(b.queued);
    // A short frame is not a failure of the camera, so the stream stays open.
    EXPECT_TRUE(qv_camera_is_open());
}

TEST_F(Camera, InterruptedCallsAreRetried) {
    drv.eintr = 3;
    ASSERT_TRUE(qv_camera_open(160, 120)) << qv_camera_error();
    ASSERT_TRUE(drv.capture(qr_picture("interrompido", 160, 120)));
    // Set again after opening, so that these two interruptions hit the calls made while reading a
    // frame.
    drv.eintr = 2;
    std::vector<uint8_t> grey(160 * 120);
    int32_t w, h;
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    EXPECT_EQ(read_codes(grey.data(), w, h), std::vector<std::string>{"interrompido"});
}

TEST_F(Camera, InterruptedForeverGivesUp) {
    drv.eintr_forever = true;
    EXPECT_FALSE(qv_camera_open(160, 120));
    EXPECT_STREQ(qv_camera_error(), "A camera nao entrega YUYV");
    // Interrupted calls are recorded too, so this limit shows that the retries are bounded.
    EXPECT_LT(drv.calls.size(), 100u);
}

// An unplugged camera ends the capture, names its device, and gives back everything.
TEST_F(Camera, UnpluggedMidStream) {
    ASSERT_TRUE(qv_camera_open(160, 120));
    ASSERT_TRUE(drv.capture(qr_picture("antes", 160, 120)));
    std::vector<uint8_t> grey(160 * 120);
    int32_t w, h;
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    // The count so far becomes the limit, so the very next DQBUF answers ENODEV.
    drv.enodev_after = drv.dequeued;
    size_t calls = drv.calls.size();
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);
    EXPECT_FALSE(qv_camera_is_open());
    EXPECT_EQ(std::string(qv_camera_error()), std::string("Camera desconectada (") + kDevice + ")");
    // The test has not closed anything itself: the camera code closes the device on the failure.
    EXPECT_EQ(drv.closes, 1);
    EXPECT_EQ(drv.unmaps, drv.maps);
    EXPECT_LT(drv.calls.size() - calls, 10u);  // no loop on the failure
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);

    // Unplugged while draining: the frame already taken still comes out, then it ends.
    drv = fake_driver();
    ASSERT_TRUE(qv_camera_open(160, 120));
    ASSERT_TRUE(drv.capture(qr_picture("ultimo", 160, 120)));
    // The first DQBUF succeeds and raises the count to 1; the second, made while looking for a
    // newer frame, fails. The call still returns the frame although the camera is closed by then.
    drv.enodev_after = 1;
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 1);
    EXPECT_EQ(read_codes(grey.data(), w, h), std::vector<std::string>{"ultimo"});
    EXPECT_FALSE(qv_camera_is_open());
    EXPECT_EQ(std::string(qv_camera_error()), std::string("Camera desconectada (") + kDevice + ")");
    // Reopening after the failure works once the device is back.
    drv = fake_driver();
    EXPECT_TRUE(qv_camera_open(160, 120));
    EXPECT_STREQ(qv_camera_error(), "");
}

// Other failures while streaming end the capture too, and never loop.
TEST_F(Camera, ReadFailureAndBadBufferIndex) {
    ASSERT_TRUE(qv_camera_open(160, 120));
    // The error stays at its default, EIO, so the general read message is expected and not the one
    // for an unplugged camera.
    drv.fail_request = VIDIOC_DQBUF;
    std::vector<uint8_t> grey(160 * 120);
    int32_t w, h;
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);
    EXPECT_FALSE(qv_camera_is_open());
    EXPECT_EQ(std::string(qv_camera_error()),
              std::string("Falha ao ler a camera (") + kDevice + ")");

    // A reset also wipes the descriptor and the counters, so it belongs where the camera is
    // already closed. s_drv stays valid because the object is assigned in place.
    drv = fake_driver();
    qv_camera_sys sys = s_fake;
    sys.ioctl = [](int fd, unsigned long request, void* arg) -> int {
        int r = fake_ioctl(fd, request, arg);
        // The real answer is altered after it succeeded: index 9 lies beyond the four buffers at
        // most granted, and must be refused before it is used to reach a buffer.
        if (r == 0 && request == VIDIOC_DQBUF) static_cast<v4l2_buffer*>(arg)->index = 9;
        return r;
    };
    qv_camera_set_sys(&sys);
    ASSERT_TRUE(qv_camera_open(160, 120));
    ASSERT_TRUE(drv.capture(qr_picture("x", 160, 120)));
    EXPECT_EQ(qv_camera_frame(grey.data(), grey.size(), &w, &h), 0);
    EXPECT_FALSE(qv_camera_is_open());
    // sys is a local, so the lasting table goes back before it leaves scope and before TearDown
    // closes the camera.
    qv_camera_set_sys(&s_fake);
}

// Each failure while opening: its message, the camera closed, nothing left held.
TEST_F(Camera, OpeningFailures) {
    struct Case {
        const char* name;
        void (*script)(fake_driver&);
        std::string message;
    };
    // In the MJPEG, one-buffer and huge-size cases the ioctl itself succeeds, so the refusal has
    // to come from checking the driver's answer. The others make one request fail outright.
    const Case cases[] = {
        {"MJPEG only", [](fake_driver& d) { d.mjpeg_only = true; }, "A camera nao entrega YUYV"},
        {"S_FMT refused", [](fake_driver& d) { d.fail_request = VIDIOC_S_FMT; },
         "A camera nao entrega YUYV"},
        {"one buffer", [](fake_driver& d) { d.granted = 1; }, "A camera nao aceitou os buffers"},
        {"REQBUFS refused", [](fake_driver& d) { d.fail_request = VIDIOC_REQBUFS; },
         "A camera nao aceitou os buffers"},
        {"QUERYBUF", [](fake_driver& d) { d.fail_request = VIDIOC_QUERYBUF; }, "Falha em QUERYBUF"},
        {"QBUF", [](fake_driver& d) { d.fail_request = VIDIOC_QBUF; }, "Falha em QBUF"},
        {"STREAMON", [](fake_driver& d) { d.fail_request = VIDIOC_STREAMON; }, "Falha em STREAMON"},
        {"huge size", [](fake_driver& d) { d.width = 100000; }, "A camera nao entrega YUYV"},
    };
    for (const Case& c : cases) {
        drv = fake_driver();
        c.script(drv);
        EXPECT_FALSE(qv_camera_open(160, 120)) << c.name;
        EXPECT_EQ(qv_camera_error(), c.message) << c.name;
        EXPECT_FALSE(qv_camera_is_open()) << c.name;
        // Checked inside the loop because the next case resets the counters.
        EXPECT_EQ(drv.opens, drv.closes) << c.name;
        EXPECT_EQ(drv.maps, drv.unmaps) << c.name;
        EXPECT_TRUE(drv.buffers.empty()) << c.name << ": buffers not given back";
        EXPECT_EQ(qvtest::open_descriptors(), fds_before) << c.name;
    }
    // mmap failing: the buffers mapped before it are unmapped.
    drv = fake_driver();
    qv_camera_sys sys = s_fake;
    // Static because the replacement must be a plain function and so can't capture a local. It is
    // assigned separately so that a repeated run in the same process starts again from 2.
    static int left;
    left = 2;
    sys.mmap = [](void* a, size_t n, int p, int f, int fd, off_t o) -> void* {
        // With left at 2, two mappings succeed and the third fails with ENOMEM.
        if (left-- <= 0) return errno = ENOMEM, MAP_FAILED;
        return fake_mmap(a, n, p, f, fd, o);
    };
    qv_camera_set_sys(&sys);
    EXPECT_FALSE(qv_camera_open(160, 120));
    EXPECT_STREQ(qv_camera_error(), "Falha no mmap");
    EXPECT_EQ(drv.maps, 2);
    EXPECT_EQ(drv.unmaps, 2);
    qv_camera_set_sys(&s_fake);
}

// Through the kernel: a missing device is named in the message, a device that is no camera
// is refused, and a FIFO does not block the open.
TEST(CameraKernel, MissingDeviceAndNonCameras) {
    // A null table selects the real system calls; this test has no fixture and no scripted driver.
    qv_camera_set_sys(nullptr);
    int before = qvtest::open_descriptors();
    setenv("QUOVIX_CAMERA", "/nonexistent/video9", 1);
    EXPECT_FALSE(qv_camera_open(640, 480));
    EXPECT_STREQ(qv_camera_error(), "Nenhuma camera encontrada (/nonexistent/video9)");
    // This device opens without trouble but knows no video requests, so the refusal comes at the
    // format step.
    setenv("QUOVIX_CAMERA", "/dev/null", 1);
    EXPECT_FALSE(qv_camera_open(640, 480));
    EXPECT_STREQ(qv_camera_error(), "A camera nao entrega YUYV");
    std::string fifo = qvtest::temp_root() + "/qv_cam_fifo_XXXXXX";
    // mkstemp serves to find a free name; its file is removed again because mkfifo needs a path
    // that does not exist.
    int tmp = mkstemp(fifo.data());
    ASSERT_GE(tmp, 0);
    close(tmp);
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("QUOVIX_CAMERA", fifo.c_str(), 1);
    // A FIFO without a writer can block a plain open for reading, and the test would then hang
    // here.
    EXPECT_FALSE(qv_camera_open(640, 480));
    unlink(fifo.c_str());
    // The path is too long to use, and the message gives that reason in place of the name.
    setenv("QUOVIX_CAMERA", std::string(5000, 'a').c_str(), 1);
    EXPECT_FALSE(qv_camera_open(640, 480));
    EXPECT_STREQ(qv_camera_error(), "Nenhuma camera encontrada (caminho longo demais)");
    unsetenv("QUOVIX_CAMERA");
    EXPECT_FALSE(qv_camera_is_open());
    EXPECT_EQ(qvtest::open_descriptors(), before);
}

}  // namespace
