// Fuzz target: fltDeletePage on a copy of the input, the page chosen by the
// input's first byte (-1 to 8, so that refused pages are tried too). Any
// block or handle left behind aborts.
#include "FuzzSupport.h"
#include "flic/Filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (!fuzzsupport::HeaderWithinLimits(data, size)) return 0;
    const char* path = fuzzsupport::WriteInput("delete_fuzz", data, size);

    DeletePageRequest request{path, int32_t(data[0] % 10) - 1};
    fltDeletePage(&request);

    fuzzsupport::RequireNothingLeft();
    return 0;
}
