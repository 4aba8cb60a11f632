// V4L2 camera capture: YUYV frames through memory-mapped buffers, polled without blocking
// once per editor frame. Every system call goes through a table so tests can play a driver.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qr.h"
#include "quovix/core.h"
#include "quovix/util/utf8.h"

namespace {

int sys_open(const char* path, int flags) { return ::open(path, flags); }
int sys_close(int fd) { return ::close(fd); }
int sys_ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

const qv_camera_sys s_kernel = {
    .open = sys_open,
    .close = sys_close,
    .ioctl = sys_ioctl,
    .mmap = ::mmap,
    .munmap = ::munmap,
};

constexpr int kMaxBuffers = 4;
// EINTR is retried, but a call that keeps being interrupted gives up: nothing here loops
// on a failure.
constexpr int kMaxRetries = 16;

struct camera {
    const qv_camera_sys* sys = &s_kernel;
    int fd = -1;
    bool open = false;
    int32_t width = 0, height = 0;
    uint32_t stride = 0;  // bytes per row the driver gives, at least 2 x width
    int buffer_count = 0;
    void* address[kMaxBuffers] = {};
    size_t length[kMaxBuffers] = {};
    bool requested = false;  // buffers were granted and must be given back
    char path[4096] = "";
    char error[200] = "";
};

camera s_cam;

// The message, and the device path in brackets when one is given; cut on a character.
void set_error(const char* message, const char* path = nullptr) {
    char text[sizeof s_cam.error + sizeof s_cam.path + 64];
    if (path)
        snprintf(text, sizeof text, "%s (%s)", message, path);
    else
        snprintf(text, sizeof text, "%s", message);
    quovix::util::utf8_copy(s_cam.error, sizeof s_cam.error, text);
}

int xioctl(unsigned long request, void* arg) {
    int r = -1;
    for (int i = 0; i < kMaxRetries; i++) {
        r = s_cam.sys->ioctl(s_cam.fd, request, arg);
        if (r != -1 || errno != EINTR) break;
    }
    return r;
}

// Releases whatever is held, in the reverse order of taking it; the error text stays.
void release() {
    if (s_cam.fd >= 0) {
        if (s_cam.open) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(VIDIOC_STREAMOFF, &type);
        }
        for (int i = 0; i < s_cam.buffer_count; i++)
            if (s_cam.address[i]) s_cam.sys->munmap(s_cam.address[i], s_cam.length[i]);
        if (s_cam.requested) {
            v4l2_requestbuffers req = {};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(VIDIOC_REQBUFS, &req);
        }
        s_cam.sys->close(s_cam.fd);
    }
    for (int i = 0; i < kMaxBuffers; i++) {
        s_cam.address[i] = nullptr;
        s_cam.length[i] = 0;
    }
    s_cam.fd = -1;
    s_cam.open = false;
    s_cam.requested = false;
    s_cam.buffer_count = 0;
    s_cam.width = s_cam.height = 0;
    s_cam.stride = 0;
}

bool fail(const char* message, const char* path = nullptr) {
    set_error(message, path);
    release();
    return false;
}

bool set_format(int32_t width, int32_t height) {
    v4l2_format fmt = {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = width > 0 ? (uint32_t)width : 640;
    fmt.fmt.pix.height = height > 0 ? (uint32_t)height : 480;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV)
        return false;
    uint32_t w = fmt.fmt.pix.width, h = fmt.fmt.pix.height;
    // The driver's answer is outside data: a size past the image cap is no usable format.
    if (w == 0 || h == 0 || w > QV_IMAGE_MAX_SIDE || h > QV_IMAGE_MAX_SIDE) return false;
    s_cam.width = (int32_t)w;
    s_cam.height = (int32_t)h;
    s_cam.stride = fmt.fmt.pix.bytesperline >= 2 * w ? fmt.fmt.pix.bytesperline : 2 * w;
    return true;
}

// Bytes a frame needs in its buffer: the last row need not carry its padding.
size_t frame_bytes() {
    return (size_t)s_cam.stride * (size_t)(s_cam.height - 1) + 2 * (size_t)s_cam.width;
}

bool map_buffers() {
    v4l2_requestbuffers req = {};
    req.count = kMaxBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(VIDIOC_REQBUFS, &req) < 0) return fail("A camera nao aceitou os buffers");
    s_cam.requested = true;
    if (req.count < 2) return fail("A camera nao aceitou os buffers");
    s_cam.buffer_count = req.count < kMaxBuffers ? (int)req.count : kMaxBuffers;
    for (int i = 0; i < s_cam.buffer_count; i++) {
        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = (uint32_t)i;
        if (xioctl(VIDIOC_QUERYBUF, &buf) < 0) return fail("Falha em QUERYBUF");
        if (buf.length < frame_bytes()) return fail("Falha em QUERYBUF");  // cannot hold a frame
        void* address = s_cam.sys->mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED,
                                        s_cam.fd, (off_t)buf.m.offset);
        if (address == MAP_FAILED) return fail("Falha no mmap");
        s_cam.address[i] = address;
        s_cam.length[i] = buf.length;
        if (xioctl(VIDIOC_QBUF, &buf) < 0) return fail("Falha em QBUF");
    }
    return true;
}

// A failure while streaming ends the capture: an unplugged camera answers ENODEV.
void stop_on(int err) {
    if (err == ENODEV || err == ENXIO)
        set_error("Camera desconectada", s_cam.path);
    else
        set_error("Falha ao ler a camera", s_cam.path);
    release();
}

bool queue(int index) {
    v4l2_buffer buf = {};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = (uint32_t)index;
    return xioctl(VIDIOC_QBUF, &buf) == 0;
}

void copy_luma(const uint8_t* src, uint8_t* grey) {
    for (int32_t y = 0; y < s_cam.height; y++) {
        const uint8_t* row = src + (size_t)y * s_cam.stride;
        uint8_t* out = grey + (size_t)y * s_cam.width;
        for (int32_t x = 0; x < s_cam.width; x++) out[x] = row[2 * x];
    }
}

}  // namespace

void qv_camera_set_sys(const qv_camera_sys* sys) { s_cam.sys = sys ? sys : &s_kernel; }

bool qv_camera_open(int32_t width, int32_t height) {
    if (s_cam.open) return true;
    release();
    const char* path = getenv("QUOVIX_CAMERA");
    if (!path || !*path) path = "/dev/video0";
    if (strlen(path) >= sizeof s_cam.path) {
        s_cam.path[0] = '\0';
        return fail("Nenhuma camera encontrada (caminho longo demais)");
    }
    strcpy(s_cam.path, path);
    s_cam.fd = s_cam.sys->open(s_cam.path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s_cam.fd < 0) return fail("Nenhuma camera encontrada", s_cam.path);
    if (!set_format(width, height)) return fail("A camera nao entrega YUYV");
    if (!map_buffers()) return false;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(VIDIOC_STREAMON, &type) < 0) return fail("Falha em STREAMON");
    s_cam.open = true;
    s_cam.error[0] = '\0';
    return true;
}

int32_t qv_camera_frame(uint8_t* grey, size_t capacity, int32_t* width, int32_t* height) {
    if (!s_cam.open || !grey) return 0;
    const int32_t w = s_cam.width, h = s_cam.height;
    if (capacity < (size_t)w * (size_t)h) return 0;
    // Drain what the driver has filled, keeping only the newest good frame; the driver
    // cannot hold more filled buffers than were queued, so the loop is bounded by that. A
    // failure ends the capture after the frame already taken is copied.
    int newest = -1, failure = 0;
    for (int taken = 0; taken < s_cam.buffer_count && !failure; taken++) {
        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(VIDIOC_DQBUF, &buf) < 0) {
            if (errno != EAGAIN) failure = errno ? errno : EIO;
            break;
        }
        if (buf.index >= (uint32_t)s_cam.buffer_count) {
            failure = EINVAL;
            break;
        }
        size_t filled = buf.bytesused ? buf.bytesused : s_cam.length[buf.index];
        if (filled > s_cam.length[buf.index]) filled = s_cam.length[buf.index];
        bool good = !(buf.flags & V4L2_BUF_FLAG_ERROR) && filled >= frame_bytes();
        int give_back = good ? newest : (int)buf.index;
        if (good) newest = (int)buf.index;
        if (give_back >= 0 && !queue(give_back)) failure = errno ? errno : EIO;
    }
    if (newest >= 0) {
        copy_luma(static_cast<const uint8_t*>(s_cam.address[newest]), grey);
        if (!failure && !queue(newest)) failure = errno ? errno : EIO;
        if (width) *width = w;
        if (height) *height = h;
    }
    if (failure) stop_on(failure);
    return newest >= 0 ? 1 : 0;
}

void qv_camera_close(void) { release(); }

bool qv_camera_is_open(void) { return s_cam.open; }

const char* qv_camera_error(void) { return s_cam.error; }
