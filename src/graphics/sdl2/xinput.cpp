// Touchpad pinch zooming through XInput 2.4 on X11, and the X server's own time of button
// presses. libX11 and libXi are loaded by name, so the program runs without them; the
// gesture events and presses arrive as SDL system window-manager events, whose data is valid
// only inside an event watch.
#include "sdl2.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <dlfcn.h>

#include <initializer_list>
#define QV_HAVE_XINPUT 1
#endif

namespace qv::sdl2 {

#if QV_HAVE_XINPUT
namespace {

using query_extension_fn = Bool (*)(Display*, const char*, int*, int*, int*);
using query_version_fn = Status (*)(Display*, int*, int*);
using select_events_fn = int (*)(Display*, ::Window, XIEventMask*, int);

int s_xi_state = 0;  // 0 not tried, -1 unavailable, 1 active
int s_xi_opcode = 0;
select_events_fn s_select_events = nullptr;
bool s_watching = false;  // the event watch is installed (SDL forgets it when it quits)

int SDLCALL pinch_watch(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT || !e->syswm.msg || e->syswm.msg->subsystem != SDL_SYSWM_X11)
        return 1;
    XGenericEventCookie& cookie = e->syswm.msg->msg.x11.event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != s_xi_opcode || !cookie.data) return 1;
    int phase;
    switch (cookie.evtype) {
    case XI_GesturePinchBegin: phase = k_pinch_begin; break;
    case XI_GesturePinchUpdate: phase = k_pinch_update; break;
    case XI_GesturePinchEnd: phase = k_pinch_end; break;
    default: return 1;
    }
    auto* pinch = static_cast<const XIGesturePinchEvent*>(cookie.data);
    for (window* w = state().windows; w; w = w->next)
        if (w->x11_window && w->x11_window == pinch->event) pinch_apply(w, phase, pinch->scale);
    return 1;
}

// A press keeps the time the X server stamped on it: SDL stamps events when it reads them,
// which on a loaded machine may be a frame or more later. The server's ButtonPress comes
// (as a system event) just before the button event SDL makes of it.
uint32_t s_press_time = 0;
bool s_press_pending = false;
bool s_press_watching = false;

int SDLCALL press_watch(void*, SDL_Event* e) {
    if (e->type == SDL_SYSWMEVENT) {
        s_press_pending = e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11 &&
                          e->syswm.msg->msg.x11.event.type == ButtonPress;
        if (s_press_pending) s_press_time = (uint32_t)e->syswm.msg->msg.x11.event.xbutton.time;
    } else if (e->type == SDL_MOUSEBUTTONDOWN && s_press_pending) {
        s_press_pending = false;
        // The server's clock is this machine's monotonic clock; a time from any other clock
        // (a display elsewhere) is not used.
        int32_t age = (int32_t)(monotonic_ms() - s_press_time);
        if (age >= 0 && age < 60000) e->button.timestamp = SDL_GetTicks() - (uint32_t)age;
    }
    return 1;
}

bool load(Display* display) {
    void* xi = dlopen("libXi.so.6", RTLD_NOW);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!xi || !x11) return false;
    auto query_extension = reinterpret_cast<query_extension_fn>(dlsym(x11, "XQueryExtension"));
    auto query_version = reinterpret_cast<query_version_fn>(dlsym(xi, "XIQueryVersion"));
    s_select_events = reinterpret_cast<select_events_fn>(dlsym(xi, "XISelectEvents"));
    if (!query_extension || !query_version || !s_select_events) return false;
    int event = 0, error = 0;
    if (!query_extension(display, "XInputExtension", &s_xi_opcode, &event, &error)) return false;
    int major = 2, minor = 4;
    if (query_version(display, &major, &minor) != Success) return false;
    return major > 2 || (major == 2 && minor >= 4);
}

}  // namespace

void xinput_attach(window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w->sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
    if (!s_press_watching) {
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_AddEventWatch(press_watch, nullptr);
        s_press_watching = true;
    }
    if (s_xi_state == 0) {
        s_xi_state = -1;
        if (!load(info.info.x11.display)) return;
        s_xi_state = 1;
    }
    if (s_xi_state != 1) return;
    if (!s_watching) {
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_AddEventWatch(pinch_watch, nullptr);
        s_watching = true;
    }
    unsigned char bits[4] = {};
    for (int type : {XI_TouchBegin, XI_TouchUpdate, XI_TouchEnd, XI_GesturePinchBegin,
                     XI_GesturePinchUpdate, XI_GesturePinchEnd})
        XISetMask(bits, type);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    s_select_events(info.info.x11.display, info.info.x11.window, &mask, 1);
    w->x11_window = info.info.x11.window;
}

void xinput_detach() { s_watching = s_press_watching = false; }

#else

void xinput_attach(window*) {}
void xinput_detach() {}

#endif

void pinch_apply(window* w, int phase, double scale) {
    if (phase == k_pinch_begin) {
        w->pinch_last = 1;
        return;
    }
    if (scale > 0 && w->pinch_last > 0) {
        float zoom = w->pinch_zoom > 0 ? w->pinch_zoom : 1.0f;
        w->pinch_zoom = static_cast<float>(zoom * scale / w->pinch_last);
        w->pinch_last = static_cast<float>(scale);
    }
}

}  // namespace qv::sdl2
