// Whether a computed number matches its reference, shared by the tensor and AI tests.
#pragma once

#include <cmath>

namespace tt {

// Within rel of the reference plus abs (a floor for zeros). Infinities match only equal
// ones and not-a-numbers only not-a-numbers: a result gone non-finite where the reference
// is finite never passes, however wide the tolerance.
inline bool close(float ours, float ref, double rel = 1e-6, double abs = 1e-12) {
    if (std::isnan(ours) || std::isnan(ref)) return std::isnan(ours) && std::isnan(ref);
    if (std::isinf(ours) || std::isinf(ref)) return ours == ref;
    return std::fabs(static_cast<double>(ours) - ref) <=
           rel * std::fabs(static_cast<double>(ref)) + abs;
}

}  // namespace tt
