// Fuzz target: zlib.decompress (lib/uzlib underneath) on arbitrary streams.
//
// The first byte picks wbits (raw DEFLATE, zlib or gzip framing, several
// window sizes); the rest is the stream. A bad stream raises ValueError with
// the decoder's status; output beyond the heap raises MemoryError.
#include "fuzz/harness.h"
#include "py/runtime.h"

extern const kel_obj_module_t kel_module_zlib;

static const int8_t wbits_choices[] = {-15, -12, -9, 0, 9, 12, 15, 25, 31};

static void body(const uint8_t *data, size_t size) {
    int wbits = 0;
    if (size > 0) {
        wbits = wbits_choices[data[0] % sizeof wbits_choices];
        data++;
        size--;
    }
    kel_obj_t args[2] = {kel_obj_new_bytes(data, size), KEL_OBJ_NEW_SMALL_INT(wbits)};
    fuzz_call(&kel_module_zlib, KEL_QSTR_decompress, 2, args);
}

static const kel_obj_type_t *const allowed[] = {&kel_type_ValueError, nullptr};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_run(data, size, body, allowed);
    return 0;
}
