// The console as Python streams: sys.stdin, sys.stdout and sys.stderr, and
// the two print sinks of the core, the console (kel_plat_print) and
// sys.stdout (kel_sys_stdout_print).
//
// Writing to stdout or stderr sends the text cooked (newlines as CR LF).
// Reading stdin takes bytes one at a time from the console, each carriage
// return becoming a newline. The other direction fails with EPERM.
#include "py/kelerrno.h"
#include "py/kelhal.h"
#include "py/modsys.h"
#include "py/runtime.h"
#include "py/stream.h"

static kel_uint_t stdio_read(kel_obj_t self_in, void *buf, kel_uint_t size, int *errcode) {
    sys_stdio_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->fd != 0) {
        *errcode = KEL_EPERM;
        return KEL_STREAM_ERROR;
    }
    byte *out = (byte *)buf;
    for (kel_uint_t i = 0; i < size; i++) {
        int c = kel_hal_stdin_rx_chr();
        out[i] = c == '\r' ? '\n' : (byte)c;
    }
    return size;
}

static kel_uint_t stdio_write(kel_obj_t self_in, const void *buf, kel_uint_t size, int *errcode) {
    sys_stdio_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    if (self->fd != 1 && self->fd != 2) {
        *errcode = KEL_EPERM;
        return KEL_STREAM_ERROR;
    }
    kel_hal_stdout_tx_strn_cooked((const char *)buf, size);
    return size;
}

static kel_uint_t stdio_ioctl(kel_obj_t self_in, kel_uint_t request, uintptr_t arg, int *errcode) {
    (void)self_in;
    switch (request) {
        case KEL_STREAM_POLL:
            return kel_hal_stdio_poll(arg);
        case KEL_STREAM_CLOSE:
        case KEL_STREAM_FLUSH: // nothing is held back: output goes out as it is written
            return 0;
        default:
            *errcode = KEL_EINVAL;
            return KEL_STREAM_ERROR;
    }
}

static void stdio_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    sys_stdio_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_printf(print, "<io.%q %d>", kel_obj_get_type_qstr(self_in), self->fd);
}

static const kel_stream_p_t stdio_stream_p = {KEL_QSTR_protocol_stream, stdio_read, stdio_write,
                                              stdio_ioctl, true};

static const kel_map_elem_t stdio_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_read), KEL_ROM_PTR(&kel_stream_read_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readinto), KEL_ROM_PTR(&kel_stream_readinto_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readline), KEL_ROM_PTR(&kel_stream_unbuffered_readline_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_readlines), KEL_ROM_PTR(&kel_stream_unbuffered_readlines_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_write), KEL_ROM_PTR(&kel_stream_write_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_flush), KEL_ROM_PTR(&kel_stream_flush_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_close), KEL_ROM_PTR(&kel_stream_close_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___enter__), KEL_ROM_PTR(&kel_identity_obj)},
    {KEL_ROM_QSTR(KEL_QSTR___exit__), KEL_ROM_PTR(&kel_stream___exit___obj)},
};
static KEL_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_sys_stdio, KEL_QSTR_TextIOWrapper, KEL_TYPE_FLAG_ITER_STREAM,
                          print, stdio_print, protocol, &stdio_stream_p, locals_dict,
                          &stdio_locals_dict);

const sys_stdio_obj_t kel_sys_stdin_obj = {{&kel_type_sys_stdio}, 0};
const sys_stdio_obj_t kel_sys_stdout_obj = {{&kel_type_sys_stdio}, 1};
const sys_stdio_obj_t kel_sys_stderr_obj = {{&kel_type_sys_stdio}, 2};

// ---- Print sinks -----------------------------------------------------------------------------

static void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    kel_hal_stdout_tx_strn_cooked(str, len);
}

const kel_print_t kel_plat_print = {nullptr, plat_print_strn};
const kel_print_t kel_sys_stdout_print = {(void *)&kel_sys_stdout_obj, kel_stream_write_adaptor};
