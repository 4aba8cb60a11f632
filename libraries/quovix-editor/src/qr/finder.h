// A quick look for QR finder patterns in a grey frame, so the reader can skip the mirrored
// second scan where it could not find anything either. Internal to the QR reader and its tests.
#pragma once

#include <cstdint>

// True when the frame holds something shaped like a finder pattern: dark-light-dark-light-dark
// runs in the 1:1:3:1:1 rhythm on two neighbouring rows at the same place, standing out from the
// frame's noise, and the same rhythm down the column through its centre. Mirroring a frame
// keeps all of this, so a frame answered false has nothing a mirrored scan could read. Also
// true when memory for the look runs out (the caller then scans as if it had found one).
bool qr_finder_seen(const uint8_t* grey, int32_t width, int32_t height);
