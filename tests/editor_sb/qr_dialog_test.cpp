// The QR share and receive dialogs: parts, cycling, geometry, collecting payloads, and two
// editors passing a tab through the camera: A's share dialog drawn into grey frames that a
// scripted V4L2 driver hands to B's receive dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "edharness.h"
#include "input/input.h"
#include "menu/menu.h"
#include "pointer/pointer.h"
#include "qr.h"
#include "qrdlg/qrdlg.h"
#include "sbed/sbed.h"

// Runs whole editor instances, opened by Harness, and judges them by their state fields, exported
// text and draw list. Payloads reach a receive dialog either as text, through qv_editor_qr_feed or
// qr_recv_text, or as pixels: put_code and film_share_dialog paint g_cam.picture and set
// g_cam.pending, and the receiving editor's next frame dequeues that picture through the cam_
// functions. g_cam, g_encodes and the QUOVIX_CAMERA variable are shared by the whole process, so
// CameraOn resets the camera's state and must be alive before a dialog that should find the camera
// is opened.
extern "C" void qv_sb_fail_allocation_after(int n);

// Every encoding the dialogs make goes through here (the test links with --wrap).
static int g_encodes = 0;
// With the linker's --wrap option, calls to qv_qr_encode_bytes land in the __wrap_ function and
// the __real_ name reaches the original. C linkage keeps both names unmangled, which that matching
// depends on.
extern "C" int32_t __real_qv_qr_encode_bytes(const uint8_t* bytes, size_t length, uint8_t* modules,
                                             size_t capacity);
extern "C" int32_t __wrap_qv_qr_encode_bytes(const uint8_t* bytes, size_t length, uint8_t* modules,
                                             size_t capacity) {
    // Counted before forwarding, so an encoding that fails counts too. The counter runs on across
    // tests, and a test that measures must zero it first.
    ++g_encodes;
    return __real_qv_qr_encode_bytes(bytes, length, modules, capacity);
}

namespace {

// Members are initialised in declaration order, so h has to stay above ed. When no harness opens,
// ed is null; the other methods use it unchecked, which is why every test asserts ed before
// anything else.
struct Harness {
    edh::harness* h = edh::open();
    ed_state* ed = h ? edh::editor(h) : nullptr;
    ~Harness() { edh::close(h); }
    // Looked up on each call, so it follows the current tab instead of holding on to one tab's
    // pool.
    ed_pool* pool() { return &ed->tabs[ed->current_tab].pool; }
    std::string text() {
        // Passing -1 in place of a block index exports the whole tab. The result is heap memory
        // that the caller frees; a failed export reads as an empty string.
        char* t = ed_scratchblocks_export(ed, pool(), -1);
        std::string s = t ? t : "";
        std::free(t);
        return s;
    }
    // Runs the tab's program and returns what it printed, so that two editors can be compared by
    // behaviour as well as by structure.
    std::string run() {
        edh::flag(h);
        edh::run_until_idle(h, 400, 16);
        return edh::console(h);
    }
};

// The copy is handed over to the share dialog, which lets it go when it closes, so the tests never
// free it. Copying stops at the first NUL.
char* heap(const std::string& s) { return strdup(s.c_str()); }

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    // N counts the terminating NUL, hence N - 1: for "a\0b" N is 4 and the string gets 3 bytes.
    // Building from the bare pointer would stop after the a.
    return std::string(literal, N - 1);
}

// The last message: the status line, or the toast a frame turned it into.
std::string said(const ed_state* ed) {
    if (ed->status[0]) return ed->status;
    return ed->toast_count > 0 ? ed->toasts[ed->toast_count - 1].text : "";
}

// ------------------------------------------------------------------- a scripted camera

// Named per process: suites run side by side.
const std::string kDevice = "/tmp/qv-editor-fake-video-" + std::to_string(getpid());
// The size VIDIOC_S_FMT answers with, whatever was asked for, and the size of g_cam.picture.
constexpr int kW = 640, kH = 480;

// The whole state of the one scripted device. An fd of -1 means closed; buffers holds each
// buffer's mapped address and length, and queued runs parallel to it, true while the driver may
// fill that buffer. The picture has one grey byte a pixel, 255 being white.
struct fake_camera {
    int fd = -1;
    bool streaming = false;
    uint32_t stride = 0;
    std::vector<std::pair<uint8_t*, size_t>> buffers;
    std::vector<bool> queued;
    int pending = 0;  // pictures not yet captured
    std::vector<uint8_t> picture = std::vector<uint8_t>((size_t)kW * kH, 255);
} g_cam;

// Any path but kDevice fails as a missing file would. Opening /dev/null yields a real descriptor
// number, which cannot clash with another open file and can be closed normally.
int cam_open(const char* path, int) {
    if (kDevice != path) return errno = ENOENT, -1;
    g_cam.fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return g_cam.fd;
}

// The descriptor is forgotten as it closes, so a later cam_ioctl on that number gets EBADF even if
// the system hands the number out again.
int cam_close(int fd) {
    if (fd == g_cam.fd) g_cam.fd = -1;
    return ::close(fd);
}

// Answers just the requests needed to set a format, exchange buffers and stream; any other request
// fails with ENOTTY. As with a real driver, failure is -1 with the reason in errno.
int cam_ioctl(int fd, unsigned long request, void* arg) {
    if (fd != g_cam.fd) return errno = EBADF, -1;
    switch (request) {
    // A V4L2 driver may change the format it is asked for, and the caller must use what comes
    // back. At two bytes a pixel a line takes 1280 bytes and a frame 1280 * 480 = 614400.
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        f->fmt.pix.width = kW;
        f->fmt.pix.height = kH;
        g_cam.stride = 2 * kW;
        f->fmt.pix.bytesperline = g_cam.stride;
        f->fmt.pix.sizeimage = g_cam.stride * kH;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // In V4L2 a count of zero releases the buffers.
        if (r->count == 0) {
            g_cam.buffers.clear();
            g_cam.queued.clear();
            return 0;
        }
        // Two buffers are granted whatever count was asked for. Their addresses stay null until
        // cam_mmap maps them, and neither can be filled before VIDIOC_QBUF queues it.
        r->count = 2;
        g_cam.buffers.assign(2, {nullptr, (size_t)g_cam.stride * kH});
        g_cam.queued.assign(2, false);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= g_cam.buffers.size()) return errno = EINVAL, -1;
        b->length = (uint32_t)g_cam.buffers[b->index].second;
        // Offsets lie 0x100000 bytes apart, more than the 614400 of a frame, so they cannot
        // overlap and cam_mmap can divide one back into its index.
        b->m.offset = b->index * 0x100000u;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= g_cam.buffers.size()) return errno = EINVAL, -1;
        g_cam.queued[b->index] = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        // Each dequeue captures the current picture into a queued buffer.
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Takes the first queued buffer. When the stream is off, no picture is pending or no
        // buffer is queued, control falls through to EAGAIN, the answer of a non-blocking device
        // that has no frame yet.
        for (uint32_t i = 0; g_cam.streaming && g_cam.pending > 0 && i < g_cam.buffers.size();
             ++i) {
            if (!g_cam.queued[i]) continue;
            uint8_t* m = g_cam.buffers[i].first;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // Each pixel becomes a brightness byte followed by a colour byte; 128 is
                    // neutral, so the frame is pure grey.
                    m[(size_t)y * g_cam.stride + 2 * x] = g_cam.picture[(size_t)y * kW + x];
                    m[(size_t)y * g_cam.stride + 2 * x + 1] = 128;
                }
            // The buffer now belongs to the caller and is not written again until it is queued
            // once more.
            g_cam.queued[i] = false;
            // One picture is delivered once: further dequeues find nothing until a test paints
            // again.
            --g_cam.pending;
            b->index = i;
            b->bytesused = (uint32_t)g_cam.buffers[i].second;
            b->length = (uint32_t)g_cam.buffers[i].second;
            return 0;
        }
        return errno = EAGAIN, -1;
    }
    case VIDIOC_STREAMON: g_cam.streaming = true; return 0;
    case VIDIOC_STREAMOFF: g_cam.streaming = false; return 0;
    }
    return errno = ENOTTY, -1;
}

// The offset names the buffer: 0x100000 gives index 1. Anonymous memory stands in for the
// device's, and its address is kept because VIDIOC_DQBUF writes the picture there, so the
// protection asked for must allow writing.
void* cam_mmap(void*, size_t length, int protection, int, int fd, off_t offset) {
    uint32_t index = (uint32_t)(offset / 0x100000);
    if (fd != g_cam.fd || index >= g_cam.buffers.size()) return errno = EINVAL, MAP_FAILED;
    void* p = ::mmap(nullptr, length, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) g_cam.buffers[index].first = static_cast<uint8_t*>(p);
    return p;
}

int cam_munmap(void* address, size_t length) { return ::munmap(address, length); }

const qv_camera_sys kFakeSys = {.open = cam_open,
                                .close = cam_close,
                                .ioctl = cam_ioctl,
                                .mmap = cam_mmap,
                                .munmap = cam_munmap};

// Puts the scripted camera in place for one scope. Declared ahead of the receiving Harness, it is
// destroyed after it, so that editor shuts down with the fake calls still installed.
struct CameraOn {
    CameraOn() {
        setenv("QUOVIX_CAMERA", kDevice.c_str(), 1);
        qv_camera_set_sys(&kFakeSys);
        // A blank picture and no pending frame drop whatever an earlier test left in g_cam.
        std::fill(g_cam.picture.begin(), g_cam.picture.end(), 255);
        g_cam.pending = 0;
    }
    ~CameraOn() {
        // Closed while the fake calls are still set, so that the descriptor and the mappings go
        // back through the functions that made them.
        qv_camera_close();
        qv_camera_set_sys(nullptr);
        unsetenv("QUOVIX_CAMERA");
    }
};

// Draws the code of `text` into the camera's picture at (x, y), 3 pixels a module.
void put_code(const std::string& text, int x, int y) {
    // The encoder returns the side n of the square code and fills n * n modules. The caller must
    // choose x and y so that 3 * n pixels fit both ways, since the writes below are not clipped.
    std::vector<uint8_t> m(QV_QR_MAX_MODULES);
    int n = qv_qr_encode(text.c_str(), m.data(), m.size());
    ASSERT_GT(n, 0);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            for (int k = 0; k < 9; ++k)
                g_cam.picture[(size_t)(y + 3 * r + k / 3) * kW + x + 3 * c + k % 3] =
                    m[(size_t)r * n + c] ? 0 : 255;
    // Set to 1 and not incremented: codes painted by several calls share one picture, as the
    // painting clears nothing.
    g_cam.pending = 1;
}

// The editor's share dialog as the camera sees it: its dark modules drawn on white, the
// code's square placed at (124, 44) of the frame.
void film_share_dialog(Harness& a) {
    float x, y, w, h;
    qrs_geom(a.ed, &x, &y, &w, &h);
    // Shift from window to picture coordinates. The code's corner sits at (x + 24, y + 62) in the
    // window; for a dialog at (420, 116) that is (444, 178), the shift is (320, 134), and the
    // corner lands on (124, 44).
    float ox = x + 24 - 124, oy = y + 62 - 44;
    qv_block* scene = edh::scene(a.h);
    qv_renderable* list = nullptr;
    // The scene is asked for its draw list directly, without running a frame of this editor. The
    // list belongs to this function, which releases it below.
    ASSERT_TRUE(scene->type->on_draw(scene, edh::runtime(a.h), &list));
    ASSERT_NE(list, nullptr);
    std::fill(g_cam.picture.begin(), g_cam.picture.end(), 255);
    int dark = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const qv_draw_cmd& c = list->cmds[i];
        // Keeps opaque filled rectangles with almost no red, which is enough to pick out the dark
        // modules; text, translucent fills and light backgrounds are skipped.
        if (c.kind != QV_DRAW_FILL_RECT || c.color[3] < 1 || c.color[0] > 0.1f) continue;
        ++dark;
        // Start and end are truncated alike, so modules that touch in the dialog also touch in the
        // picture, without a white seam. The test inside the loop clips to the frame.
        for (int py = (int)(c.y - oy); py < (int)(c.y - oy + c.h); ++py)
            for (int px = (int)(c.x - ox); px < (int)(c.x - ox + c.w); ++px)
                if (px >= 0 && py >= 0 && px < kW && py < kH)
                    g_cam.picture[(size_t)py * kW + px] = 0;
    }
    qv_renderable_release(list);
    g_cam.pending = 1;
    EXPECT_GT(dark, 20) << "the code's modules are drawn";
}

// A stack's types, links and inputs, positions aside.
void shape(ed_pool* pool, int32_t i, std::string& out, int depth) {
    // Writes each block as type(literal|input...){mouth}; and follows next for the rest of the
    // stack. A block plugged into an input is written inside its slot, and an empty mouth adds
    // nothing. The depth limit bounds nesting, not the length of a stack.
    for (; i >= 0 && depth < 64; i = pool->blocks[i].next) {
        const ed_block& b = pool->blocks[i];
        out += std::string(b.type_name) + "(" + b.literal;
        for (int k = 0; k < ED_MAX_INPUTS; ++k) {
            out += "|" + std::string(b.input_text[k]);
            if (b.input[k] >= 0) shape(pool, b.input[k], out, depth + 1);
        }
        out += ")";
        for (int m = 0; m < ED_MAX_MOUTHS; ++m)
            if (b.mouth[m] >= 0) {
                out += "{";
                shape(pool, b.mouth[m], out, depth + 1);
                out += "}";
            }
        out += ";";
    }
}

std::vector<std::string> stacks(ed_pool* pool) {
    std::vector<std::string> all;
    for (int32_t t = 0; t < pool->tops_count; ++t) {
        std::string s;
        shape(pool, pool->tops[t], s, 0);
        all.push_back(s);
    }
    // Sorting makes the comparison independent of the order in which a tab lists its stacks; two
    // equal stacks still count as two.
    std::sort(all.begin(), all.end());
    return all;
}

TEST(QrAcceptance, TwoEditorsPassAThreePartTabThroughTheCamera) {
    Harness a;
    ASSERT_TRUE(a.ed);
    std::string program = R"({"clear": true, "stacks": [{"x": 40, "y": 40, "blocks": [
        {"type": "Events.WhenRun"},
        {"type": "Control.Repeat", "inputs": ["2"], "mouths": [[
          {"type": "IO.Print", "inputs": ["ação e canção", ""]}]]})";
    const char* lines[] = {"pão de açúcar, maçã e avô", "coração à beira-mar, São João",
                           "ímã, último café, pé-de-moleque", "órgão, lição, mãe e irmã"};
    // Four lines three times over give twelve print blocks, enough text to need three parts of up
    // to 220 bytes. The accented letters put multi-byte characters throughout it.
    for (const char* l : lines)
        for (int k = 0; k < 3; ++k)
            program += R"(, {"type": "IO.Print", "inputs": [")" + std::string(l) + R"(", ""]})";
    program +=
        "]}, {\"x\": 40, \"y\": 900, \"blocks\": [{\"type\": \"IO.Print\", \"inputs\": "
        "[\"solta é\", \"\"]}]}]}";
    ASSERT_EQ(edh::build(a.h, program.c_str()), 2);
    std::string text = a.text();
    a.ed->frame_ms = 5000;
    qr_share_open(a.ed, "Compartilhar blueprint", heap(text));
    ASSERT_TRUE(a.ed->qrs_open);
    ASSERT_EQ(a.ed->qrs_parts, 3) << text.size() << " bytes";

    CameraOn camera;
    Harness b;
    ASSERT_TRUE(b.ed);
    ASSERT_GE(edh::build(b.h, R"({"clear": true, "stacks": []})"), 0);
    qr_recv_open(b.ed, 40, 40);
    ASSERT_TRUE(b.ed->qrr_open);
    ASSERT_TRUE(b.ed->qrr_camera) << b.ed->qrr_prompt;
    EXPECT_STREQ(b.ed->qrr_prompt, "Aponte a câmera para o QR do outro Quovix");

    // Parts arrive out of order, and each is forced so that the test does not wait for the
    // cycling. Index 1 comes last and completes the set, which closes the dialog, so the checks on
    // an open dialog skip it.
    for (int part : {2, 0, 1}) {
        qv_editor_qr_show_part(edh::scene(a.h), part);
        film_share_dialog(a);
        // One frame of the receiver takes the single pending picture; it has to run before the
        // next part is painted over it.
        edh::frame(b.h);
        if (part != 1) {
            EXPECT_TRUE(b.ed->qrr_open);
            EXPECT_EQ(b.ed->qrr_total, 3);
        }
    }
    ASSERT_FALSE(b.ed->qrr_open) << b.ed->qrr_count << " of " << b.ed->qrr_total;
    EXPECT_EQ(said(b.ed), "Recebido: 2 pilha(s)");
    // Completing the set must also release the code reader and the grey frame.
    EXPECT_EQ(b.ed->qrr_reader, nullptr);
    EXPECT_EQ(b.ed->qrr_frame, nullptr);
    // Positions are left out of the comparison because received stacks are placed where the
    // receiving dialog was opened.
    EXPECT_EQ(stacks(b.pool()), stacks(a.pool()));
    EXPECT_EQ(b.text(), text);
    std::string console = a.run();
    EXPECT_NE(console.find("ação e canção"), std::string::npos);
    EXPECT_EQ(b.run(), console);
}

// ------------------------------------------------------------------------ share dialog

TEST(QrShare, PartsCyclingAndOneEncodingPerPart) {
    Harness t;
    ASSERT_TRUE(t.ed);
    // A part holds 220 bytes, so 221 need a second one. In the third case the two bytes of é are
    // the 220th and 221st, right across the boundary, and the 231 bytes still make two parts.
    struct {
        std::string text;
        int parts;
    } cases[] = {{std::string(220, 'a'), 1},
                 {std::string(221, 'a'), 2},
                 {std::string(219, 'a') + "é" + std::string(10, 'b'), 2},
                 {std::string(220 * 3, 'c'), 3}};
    for (const auto& c : cases) {
        qr_share_open(t.ed, "Compartilhar pilha", heap(c.text));
        EXPECT_EQ(t.ed->qrs_parts, c.parts) << c.text.size();
    }

    // Each part shows for a second; a forced part stays; the codes are made once.
    t.ed->frame_ms = 1000;
    qr_share_open(t.ed, "Compartilhar pilha", heap(std::string(220 * 3, 'c')));
    ASSERT_TRUE(t.ed->qrs_open);
    EXPECT_EQ(std::strlen(t.ed->qrs_id), 4u);
    // Zeroed after opening, so the three encodings expected below have to happen while frames are
    // drawn.
    g_encodes = 0;
    int shown[6];
    for (int f = 0; f < 6; ++f) {
        // Frames fall at 1000, 1500, up to 3500 ms. Frames 0, 2 and 4 are a full second apart, so
        // neighbours among them must show different parts.
        edh::set_now(t.h, 1000 + 500 * (uint32_t)f);
        edh::frame(t.h);
        shown[f] = qr_share_shown_part(t.ed);
    }
    EXPECT_EQ(g_encodes, 3) << "three parts, each encoded once over six frames";
    EXPECT_NE(shown[0], shown[2]);
    EXPECT_NE(shown[2], shown[4]);
    qv_editor_qr_show_part(edh::scene(t.h), 1);
    // Three seconds would normally move the cycle on; the forced part has to stay.
    edh::advance(t.h, 3000);
    edh::frame(t.h);
    EXPECT_EQ(qr_share_shown_part(t.ed), 1);
    // Index 7 is beyond the three parts, and asking for it ends the forcing: qrs_force goes back
    // to -1.
    qv_editor_qr_show_part(edh::scene(t.h), 7);
    EXPECT_EQ(t.ed->qrs_force, -1);
    std::string drawn = edh::draw_list(t.h);
    EXPECT_NE(drawn.find("Parte 2 de 3"), std::string::npos);

    on_key(t.ed, 2, false);  // Enter closes
    EXPECT_FALSE(t.ed->qrs_open);
    EXPECT_EQ(t.ed->qrs_text, nullptr);

    qr_share_open(t.ed, "Compartilhar pilha", heap(""));
    EXPECT_FALSE(t.ed->qrs_open);
    EXPECT_STREQ(t.ed->status, "Nada para compartilhar");
    // More parts than a receiver takes: refused with a message before anything is shown.
    qr_share_open(t.ed, "Compartilhar pilha", heap(std::string(220 * 4096 + 1, 'x')));
    // 220 * 4096 + 1 bytes would take 4097 parts, one more than the limit that the receive dialog
    // applies to a payload's total.
    EXPECT_FALSE(t.ed->qrs_open);
    EXPECT_STREQ(t.ed->status, "Texto longo demais para QR (mais de 4096 partes)");
}

TEST(QrShare, GeometryFitsSmallWindows) {
    Harness t;
    ASSERT_TRUE(t.ed);
    struct {
        int32_t W, H;
    } sizes[] = {{1280, 800}, {480, 900}, {800, 300}, {100, 60}, {10, 10}, {0, 0}};
    // The sizes go down to an empty window, where width and height must reach zero and not turn
    // negative. The 0.01 leaves room for float rounding.
    for (auto s : sizes) {
        t.ed->window_w = s.W;
        t.ed->window_h = s.H;
        float x, y, w, h;
        qrs_geom(t.ed, &x, &y, &w, &h);
        EXPECT_GE(w, 0) << s.W << "x" << s.H;
        EXPECT_GE(h, 0) << s.W << "x" << s.H;
        EXPECT_GE(x, 0) << s.W << "x" << s.H;
        EXPECT_LE(x + w, (float)s.W + 0.01f) << s.W << "x" << s.H;
        EXPECT_LE(y + h, (float)s.H + 0.01f) << s.W << "x" << s.H;
    }
    t.ed->window_w = 1280;
    t.ed->window_h = 800;
    float x, y, w, h;
    qrs_geom(t.ed, &x, &y, &w, &h);
    // At full size the dialog is 440 by 568 and centred: (1280 - 440) / 2 = 420 and (800 - 568) /
    // 2 = 116.
    EXPECT_FLOAT_EQ(w, 440);
    EXPECT_FLOAT_EQ(h, 568);
    EXPECT_FLOAT_EQ(x, 420);
    EXPECT_FLOAT_EQ(y, 116);
}

// The start-up requests open the three dialogs on the third frame.
TEST(QrShare, StartUpRequestsOpenTheDialogs) {
    struct {
        const char* what;
        // A pointer to member, so that each case can name the flag its request must raise.
        uint8_t ed_state::*open;
    } cases[] = {{"exportar", &ed_state::sbp_shown},
                 {"compartilhar", &ed_state::qrs_open},
                 {"receber", &ed_state::qrr_open}};
    for (const auto& c : cases) {
        // Each case needs a new editor, because the request is acted on at a fixed frame after
        // start-up.
        Harness t;
        ASSERT_TRUE(t.ed);
        ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": [{"blocks": [
            {"type": "Events.WhenRun"}, {"type": "IO.Print", "inputs": ["oi", ""]}]}]})"),
                  1);
        setenv("QUOVIX_OPEN", c.what, 1);
        for (int f = 0; f < 3; ++f) edh::frame(t.h);
        unsetenv("QUOVIX_OPEN");
        EXPECT_TRUE(t.ed->*c.open) << c.what;
    }
}

// The context menu's rows: one stack or the whole tab shared, receiving at the press point.
TEST(QrShare, MenuRowsShareAStackOrTheTab) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_EQ(edh::build(t.h, R"({"clear": true, "stacks": [
        {"x": 40, "y": 40, "blocks": [{"type": "IO.Print", "inputs": ["primeira", ""], "id": "p"},
                                      {"type": "IO.Print", "inputs": ["segue", ""], "id": "q"}]},
        {"x": 40, "y": 300, "blocks": [{"type": "IO.Print", "inputs": ["outra", ""]}]}]})"),
              2);
    // "Compartilhar pilha" on the second block of a stack shares that whole stack only.
    int32_t q = edh::block(t.h, "q");
    // The menu is never opened here, so its target is filled in by hand, as both the slot index
    // and the block's uid.
    t.ed->menu_block = q;
    t.ed->menu_block_uid = t.pool()->blocks[q].uid;
    // Going by the checks that follow, row 22 shares the stack, 23 the whole tab, 24 receives and
    // 8 opens the scratchblocks preview.
    ctx_run(t.ed, 22);
    ASSERT_TRUE(t.ed->qrs_open);
    EXPECT_STREQ(t.ed->qrs_title, "Compartilhar pilha");
    EXPECT_NE(std::strstr(t.ed->qrs_text, "primeira"), nullptr);
    EXPECT_NE(std::strstr(t.ed->qrs_text, "segue"), nullptr);
    EXPECT_EQ(std::strstr(t.ed->qrs_text, "outra"), nullptr);
    // The first share is still open at this point; the new one takes its place.
    ctx_run(t.ed, 23);
    EXPECT_STREQ(t.ed->qrs_title, "Compartilhar blueprint");
    EXPECT_NE(std::strstr(t.ed->qrs_text, "outra"), nullptr);
    qr_share_close(t.ed);
    t.ed->menu_world[0] = 123;
    t.ed->menu_world[1] = 456;
    ctx_run(t.ed, 24);
    ASSERT_TRUE(t.ed->qrr_open);
    EXPECT_FLOAT_EQ(t.ed->qrr_at[0], 123);
    EXPECT_FLOAT_EQ(t.ed->qrr_at[1], 456);
    qr_recv_close(t.ed);
    ctx_run(t.ed, 8);
    EXPECT_TRUE(t.ed->sbp_shown);
}

// ---------------------------------------------------------------------- receive dialog

TEST(QrReceive, CollectsPartsInAnyOrderOnce) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    setenv("QUOVIX_CAMERA", "/nonexistent/video9", 1);
    // The variable matters while the dialog opens, so it can be unset straight afterwards. The
    // path does not exist, which leaves the dialog without a camera but still able to take fed
    // payloads.
    qr_recv_open(t.ed, 10, 20);
    unsetenv("QUOVIX_CAMERA");
    ASSERT_TRUE(t.ed->qrr_open);
    EXPECT_FALSE(t.ed->qrr_camera);
    EXPECT_NE(std::string(t.ed->qrr_prompt).find("/nonexistent/video9"), std::string::npos);
    edh::frame(t.h);
    EXPECT_NE(edh::draw_list(t.h).find("Sem câmera"), std::string::npos);

    // A payload reads QV1|identifier|part|total|text, with parts counted from 1. The total may not
    // pass 4096, and the identifier ABCD is refused where abcd is accepted elsewhere.
    qv_block* scene = edh::scene(t.h);
    // Ignored: a total out of range, a part beyond the total, a bad header.
    for (const char* bad : {"QV1|abcd|1|0|x", "QV1|abcd|1|4097|x", "QV1|abcd|3|2|x",
                            "QV1|ABCD|1|2|x", "QV2|abcd|1|2|x", "QV1|"}) {
        qv_editor_qr_feed(scene, bad);
        EXPECT_EQ(t.ed->qrr_total, 0) << bad;
    }
    // Another identifier in the middle starts over.
    qv_editor_qr_feed(scene, "QV1|1111|1|2|say [perdido]\n");
    EXPECT_EQ(t.ed->qrr_count, 1);
    qv_editor_qr_feed(scene, "QV1|beef|2|2|say [segunda]\n");
    // Still 1, not 2: the part collected under 1111 was dropped when beef arrived, and its text is
    // absent from the result below.
    EXPECT_EQ(t.ed->qrr_count, 1);
    EXPECT_STREQ(t.ed->qrr_id, "beef");
    // Same part number but different text: the first copy wins, as the exported text shows segunda
    // and not repetida.
    qv_editor_qr_feed(scene, "QV1|beef|2|2|say [repetida]\n");
    EXPECT_EQ(t.ed->qrr_count, 1) << "a second copy changes nothing";
    edh::frame(t.h);
    EXPECT_NE(edh::draw_list(t.h).find("Recebidas 1 de 2 partes"), std::string::npos);
    // The missing part completes the set at once, without a frame in between. Part 2 came first,
    // yet the text is joined by part number.
    qv_editor_qr_feed(scene, "QV1|beef|1|2|when flag clicked\nsay [primeira]\n");
    EXPECT_FALSE(t.ed->qrr_open);
    EXPECT_STREQ(t.ed->status, "Recebido: 1 pilha(s)");
    ASSERT_EQ(t.pool()->tops_count, 1);
    EXPECT_EQ(t.text(), "when flag clicked\nsay [primeira]\nsay [segunda]\n");
    const ed_block& top = t.pool()->blocks[t.pool()->tops[0]];
    // The stack lands on the point given to qr_recv_open.
    EXPECT_FLOAT_EQ(top.x, 10);
    EXPECT_FLOAT_EQ(top.y, 20);

    // Nothing importable: an error, and the dialog closes.
    qr_recv_open(t.ed, 0, 0);
    // A complete one-part payload whose text holds no block: the set is finished, so the dialog
    // closes even though nothing could be placed.
    qv_editor_qr_feed(scene, "QV1|0001|1|1|end\n");
    EXPECT_FALSE(t.ed->qrr_open);
    EXPECT_EQ(std::string(t.ed->status).rfind("O QR não trouxe blocos", 0), 0u) << t.ed->status;
    // Fed while closed: nothing.
    qv_editor_qr_feed(scene, "QV1|0002|1|1|say [x]\n");
    EXPECT_EQ(t.pool()->tops_count, 1);
}

// A join that runs out of memory keeps every part: the next repeat of any part tries it
// again, until one succeeds.
TEST(QrReceive, ARepeatRetriesAFailedJoin) {
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    qv_block* scene = edh::scene(t.h);
    const char* first = "QV1|beef|1|2|when flag clicked\nsay [primeira]\n";
    const char* second = "QV1|beef|2|2|say [segunda]\n";
    for (int failures : {1, 2}) {
        SCOPED_TRACE(failures);
        ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
        setenv("QUOVIX_CAMERA", "/nonexistent/video9", 1);
        qr_recv_open(t.ed, 0, 0);
        unsetenv("QUOVIX_CAMERA");
        ASSERT_TRUE(t.ed->qrr_open);
        // The join is the first allocation of the importer's after the last part arrives.
        qv_editor_qr_feed(scene, first);
        // Armed between the two parts, so that storing the first one is not affected.
        qv_sb_fail_allocation_after(1);
        qv_editor_qr_feed(scene, second);
        // Each round first checks what a failed join left behind, then repeats a part. With two
        // failures, round 0 arms another one and repeats the second part, which fails again; round
        // 1 repeats the first part unarmed and succeeds.
        for (int k = 0; k < failures; ++k) {
            ASSERT_TRUE(t.ed->qrr_open) << "a failed join closed the dialog";
            EXPECT_EQ(t.ed->qrr_count, 2);
            EXPECT_FALSE(t.ed->status_ok);
            EXPECT_NE(std::string(t.ed->status).find("Sem memória"), std::string::npos)
                << t.ed->status;
            if (k + 1 < failures) qv_sb_fail_allocation_after(1);
            qv_editor_qr_feed(scene, k % 2 ? first : second);  // a repeat, as the camera sees
        }
        EXPECT_FALSE(t.ed->qrr_open);
        EXPECT_STREQ(t.ed->status, "Recebido: 1 pilha(s)");
        EXPECT_EQ(t.text(), "when flag clicked\nsay [primeira]\nsay [segunda]\n");
    }
    qv_sb_fail_allocation_after(0);
}

// A part's bytes after a NUL are kept: the NUL reads as U+FFFD, and nothing after it, in that
// part or the next, is lost.
TEST(QrReceive, APartHoldingANulKeepsItsBytes) {
    Harness t;
    ASSERT_TRUE(t.ed);
    // U+FFFD, the replacement character, in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::vector<std::string> payloads;  // fed with their lengths, NULs included
        std::string text;                   // what the tab holds afterwards
    };
    // The NUL is tried in the middle of a part's text, at its very start and end, and in a payload
    // that is complete on its own.
    const Case cases[] = {
        {{bytes("QV1|a1|1|2|say [a\0b]\n"), "QV1|a1|2|2|say [c]\n"},
         "say [a" + fffd + "b]\nsay [c]\n"},
        {{"QV1|a2|1|2|say [", bytes("QV1|a2|2|2|\0x\0\0]\n")},
         "say [" + fffd + "x" + fffd + fffd + "]\n"},
        {{bytes("QV1|a3|1|1|say [\0]\n")}, "say [" + fffd + "]\n"},
    };
    for (const Case& c : cases) {
        ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
        setenv("QUOVIX_CAMERA", "/nonexistent/video9", 1);
        qr_recv_open(t.ed, 0, 0);
        unsetenv("QUOVIX_CAMERA");
        // Fed with an explicit length, because a plain C string would end at the first NUL.
        for (const std::string& p : c.payloads) qr_recv_text(t.ed, p.data(), p.size());
        EXPECT_FALSE(t.ed->qrr_open) << c.text;
        EXPECT_EQ(t.text(), c.text);
    }
}

TEST(QrReceive, ClosesByKeyAndPress) {
    Harness t;
    ASSERT_TRUE(t.ed);
    t.ed->window_w = 1280;
    t.ed->window_h = 800;
    qr_recv_open(t.ed, 0, 0);
    // One part is collected first, so that closing has something to drop.
    qv_editor_qr_feed(edh::scene(t.h), "QV1|abcd|1|2|say [a]\n");
    on_key(t.ed, 1, false);
    EXPECT_FALSE(t.ed->qrr_open);
    EXPECT_EQ(t.ed->qrr_parts, nullptr);
    EXPECT_EQ(t.ed->qrr_total, 0);

    float x, y, w, h;
    // Both dialogs share this geometry, so the same rectangle serves for the presses on either of
    // them.
    qrs_geom(t.ed, &x, &y, &w, &h);
    qr_recv_open(t.ed, 0, 0);
    on_lmb_down(t.ed, x + 30, y + 30);  // inside: stays
    EXPECT_TRUE(t.ed->qrr_open);
    // The button's corner is at (x + w - 124, y + h - 48), and the rest moves the press inside it.
    // With the dialog at (420, 116) and 440 by 568, the press falls on (786, 654).
    on_lmb_down(t.ed, x + w - 124 + 50, y + h - 48 + 18);  // "Cancelar"
    EXPECT_FALSE(t.ed->qrr_open);
    qr_recv_open(t.ed, 0, 0);
    on_lmb_down(t.ed, 2, 2);  // outside
    EXPECT_FALSE(t.ed->qrr_open);

    // The share dialog: inside stays, "Fechar" and Escape close.
    qr_share_open(t.ed, "Compartilhar pilha", heap("say [oi]\n"));
    on_lmb_down(t.ed, x + 30, y + 30);
    EXPECT_TRUE(t.ed->qrs_open);
    on_lmb_down(t.ed, x + w - 114 + 45, y + h - 48 + 18);
    EXPECT_FALSE(t.ed->qrs_open);
    qr_share_open(t.ed, "Compartilhar pilha", heap("say [oi]\n"));
    on_key(t.ed, 1, false);
    EXPECT_FALSE(t.ed->qrs_open);
}

// The last part arrives while a frame is being scanned and the frame holds another code:
// the dialog closes in the middle of the scan, and the scan still has its reader and frame.
TEST(QrReceive, CompletingInTheMiddleOfAScanIsSafe) {
    CameraOn camera;
    Harness t;
    ASSERT_TRUE(t.ed);
    ASSERT_GE(edh::build(t.h, R"({"clear": true, "stacks": []})"), 0);
    qr_recv_open(t.ed, 0, 0);
    ASSERT_TRUE(t.ed->qrr_camera) << t.ed->qrr_prompt;
    // Both codes go into one picture, far enough apart not to overlap, and the single frame below
    // has to read the two of them.
    put_code("QV1|cafe|1|2|when flag clicked\n", 20, 20);
    put_code("QV1|cafe|2|2|say [as duas]\n", 330, 200);
    edh::frame(t.h);
    EXPECT_FALSE(t.ed->qrr_open);
    EXPECT_EQ(said(t.ed), "Recebido: 1 pilha(s)");
    EXPECT_EQ(t.text(), "when flag clicked\nsay [as duas]\n");
    // Completing the set also gives the camera back, without waiting for the editor to close.
    EXPECT_FALSE(qv_camera_is_open());
}

// One camera per process: a second editor's receive dialog does without it, and closing that
// dialog leaves the first one's camera running.
TEST(QrReceive, ASecondEditorDoesNotTakeTheCamera) {
    CameraOn camera;
    Harness a, b;
    ASSERT_TRUE(a.ed && b.ed);
    qr_recv_open(a.ed, 0, 0);
    ASSERT_TRUE(a.ed->qrr_camera) << a.ed->qrr_prompt;
    qr_recv_open(b.ed, 0, 0);
    EXPECT_TRUE(b.ed->qrr_open);
    EXPECT_FALSE(b.ed->qrr_camera);
    EXPECT_STREQ(b.ed->qrr_prompt, "A câmera está em uso por outro editor");
    // This dialog never held the camera, so closing it must not touch the one in use; the camera
    // stops when its holder closes.
    qr_recv_close(b.ed);
    EXPECT_TRUE(qv_camera_is_open());
    qr_recv_close(a.ed);
    EXPECT_FALSE(qv_camera_is_open());
    qr_recv_open(b.ed, 0, 0);
    EXPECT_TRUE(b.ed->qrr_camera) << "free again once the first one closed";
}

}  // namespace
