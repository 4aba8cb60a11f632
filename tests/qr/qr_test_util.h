// Helpers shared by the QR tests: grey images as PGM files, module matrices drawn as
// frames, outside tools run by full path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../fixtures/shell.h"

struct grey_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// A module matrix drawn black on white with a quiet zone of four modules each side.
inline grey_image draw_modules(const uint8_t* modules, int size, int scale) {
    grey_image img;
    img.width = img.height = (size + 8) * scale;
    img.pixels.assign((size_t)img.width * img.height, 255);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (modules[y * size + x])
                for (int dy = 0; dy < scale; dy++)
                    for (int dx = 0; dx < scale; dx++)
                        img.pixels[(size_t)((y + 4) * scale + dy) * img.width + (x + 4) * scale +
                                   dx] = 0;
    return img;
}

inline bool write_pgm(const std::string& path, const grey_image& img) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    fprintf(f, "P5\n%d %d\n255\n", img.width, img.height);
    size_t n = fwrite(img.pixels.data(), 1, img.pixels.size(), f);
    return fclose(f) == 0 && n == img.pixels.size();
}

// Reads a binary PGM with maxval 255 (what `convert ... -depth 8 x.pgm` writes).
inline bool read_pgm(const std::string& path, grey_image* img) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    int maxval = 0;
    bool ok = fscanf(f, "P5 %d %d %d", &img->width, &img->height, &maxval) == 3 && maxval == 255 &&
              fgetc(f) != EOF && img->width > 0 && img->height > 0;
    if (ok) {
        img->pixels.resize((size_t)img->width * img->height);
        ok = fread(img->pixels.data(), 1, img->pixels.size(), f) == img->pixels.size();
    }
    fclose(f);
    return ok;
}

// Runs a shell command and returns its standard output, byte for byte.
inline std::string run_output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

inline std::string temp_dir() {
    std::string tmpl = qvtest::temp_root() + "/qv_qr_XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    return dir ? dir : "/tmp";
}
