// QR codes for the editor's share and receive dialogs: encoding a text as a module matrix,
// reading codes from grey frames, capturing grey frames from a V4L2 camera, and the part
// payloads "QV1|id|n|total|bytes" that carry a long text across several codes.
// Everything runs on the main thread; the camera is one per process.
#pragma once

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Encoding -------------------------------------------------------------------------------

// Largest matrix: version 40, 177 x 177 modules.
#define QV_QR_MAX_MODULES 31329

// Encodes the NUL-terminated text in byte mode, error correction medium (raised when it
// still fits), the smallest version 1..40 that holds it, automatic mask. Writes size x size
// bytes row by row, 1 dark and 0 light, no quiet zone, and returns size (21..177). Returns 0
// for a null text or buffer, a text too long for version 40, or a capacity below size x size.
int32_t qv_qr_encode(const char* text, uint8_t* modules, size_t capacity);

// The same for length bytes as they are, NUL bytes included (a part payload carries its
// bytes whole). 0 as above, or for null bytes with a length.
int32_t qv_qr_encode_bytes(const uint8_t* bytes, size_t length, uint8_t* modules, size_t capacity);

// ---- Reading --------------------------------------------------------------------------------

typedef struct qv_qr_reader qv_qr_reader;

// Called once per decoded code with its payload exactly as the code holds it.
typedef void (*qv_qr_found_fn)(const uint8_t* payload, int32_t length, void* context);

// A reader, or null when the decoder cannot be created.
qv_qr_reader* qv_qr_reader_new(void);
void qv_qr_reader_free(qv_qr_reader* reader); /* null is ignored */

// Finds and decodes the QR codes of one 8-bit grey frame (width x height bytes, row-major)
// and calls found for each, in the decoder's order; returns how many were decoded. A frame
// in which nothing was found is scanned once more mirrored (codes seen in a mirror or from
// behind a screen), unless it shows nothing like a finder pattern. 0 for a null reader or
// pixels, a size not above 0 or above the image cap.
int32_t qv_qr_reader_scan(qv_qr_reader* reader, const uint8_t* grey, int32_t width, int32_t height,
                          qv_qr_found_fn found, void* context);

// ---- Camera ---------------------------------------------------------------------------------

// Opens the device of QUOVIX_CAMERA (default "/dev/video0") and streams YUYV frames of about
// the asked size through 2 to 4 mapped buffers; true when it streams (also when already
// open). On failure the camera is closed and qv_camera_error() says why.
bool qv_camera_open(int32_t width, int32_t height);

// Copies the luminance of the newest captured frame into grey (width x height bytes) and
// writes its size; 1 when a frame was copied, 0 when the camera is closed, no new frame came
// or the capacity is too small. Never waits. A camera that went away (unplugged) or failed
// is closed here, with a message naming its device.
int32_t qv_camera_frame(uint8_t* grey, size_t capacity, int32_t* width, int32_t* height);

void qv_camera_close(void); /* harmless when closed */
bool qv_camera_is_open(void);
const char* qv_camera_error(void); /* the last failure, empty after a successful open */

// The system calls the camera makes. Tests install a table that plays a driver; null
// restores the kernel's.
typedef struct qv_camera_sys {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int (*munmap)(void* address, size_t length);
} qv_camera_sys;

void qv_camera_set_sys(const qv_camera_sys* sys);

// ---- Part payloads --------------------------------------------------------------------------

#define QV_QR_PART_BYTES 220 /* text bytes carried by each part but the last */
#define QV_QR_MAX_PARTS 4096 /* the receiver takes no more */

// Number of parts the text of length bytes is cut into: 0 for an empty or null text, -1
// when it would need more parts than a receiver takes (refused before anything is shown).
int32_t qv_qr_part_count(const char* text, size_t length);

// Byte range of the 0-based part index: parts end before a UTF-8 continuation byte, so each
// starts at a character start. False for an index outside the text's parts.
bool qv_qr_part_span(const char* text, size_t length, int32_t index, size_t* start, size_t* count);

// Writes "QV1|%s|%d|%d|" and the part's bytes into out (not NUL-terminated) and returns the
// payload length; -1 when the identifier is not 1..7 lower-case hex digits, number or total
// is out of range, or out is too small.
int32_t qv_qr_part_payload(const char* id, int32_t number, int32_t total, const char* bytes,
                           size_t count, char* out, size_t capacity);

typedef struct qv_qr_part {
    char id[8];           /* 1..7 lower-case hexadecimal digits */
    int32_t number;       /* 1..total */
    int32_t total;        /* 1..QV_QR_MAX_PARTS */
    const uint8_t* bytes; /* inside the payload */
    size_t count;
} qv_qr_part;

// Reads a part payload's header; false unless it is well formed and in range.
bool qv_qr_part_parse(const uint8_t* payload, size_t length, qv_qr_part* part);

#ifdef __cplusplus
}
#endif
