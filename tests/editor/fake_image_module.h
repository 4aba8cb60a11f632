// What the stand-in image module records of the editor's calls (fake_image_module.cpp).
#pragma once

struct fake_image_log {
    int ensure, view, click, drag, release, load, save, sel_reset, sel_commit, zoom;
    int last_mode, last_steps;
    char last_path[256];
};
