// The built-ins that talk to people: print, input and dir (help is in
// builtinhelp.cpp).
#include "py/argcheck.h"
#include "py/builtin.h"
#include "py/kelhal.h"
#include "py/modsys.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- print ----------------------------------------------------------------------------------

// print(*objects, sep=" ", end="\n", flush=False, file=sys.stdout)
static kel_obj_t builtin_print(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    // These indexes must match the order of the table below.
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const kel_arg_t allowed[] = {
        {KEL_QSTR_sep, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_end, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_flush, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = false}},
        {KEL_QSTR_file, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed)];
    kel_arg_parse_all(0, nullptr, kwargs, KEL_ARRAY_SIZE(allowed), allowed, vals);

    // None for sep or end selects these defaults. The lengths travel with the pointers, so a
    // separator containing a zero byte is written whole.
    const char *sep = " ", *end = "\n";
    size_t sep_len = 1, end_len = 1;
    if (vals[ARG_sep].u_obj != kel_const_none) {
        sep = kel_obj_str_get_data(vals[ARG_sep].u_obj, &sep_len);
    }
    if (vals[ARG_end].u_obj != kel_const_none) {
        end = kel_obj_str_get_data(vals[ARG_end].u_obj, &end_len);
    }
    kel_obj_t file = vals[ARG_file].u_obj;
    if (file == kel_const_none) {
        file = KEL_OBJ_FROM_PTR(&kel_sys_stdout_obj);
    }
    // Checked before anything is written, so an unsuitable file fails without partial output.
    kel_get_stream_raise(file, KEL_STREAM_OP_WRITE);
    // Objects are printed through this pair while separators and the ending call the same adaptor
    // directly, so everything reaches one stream in order.
    kel_print_t print = {(void *)file, kel_stream_write_adaptor};
    for (size_t i = 0; i < n_args; i++) {
        // The separator goes before every object but the first, so print() with no objects writes
        // only the ending.
        if (i > 0) {
            kel_stream_write_adaptor((void *)file, sep, sep_len);
        }
        kel_obj_print_helper(&print, args[i], PRINT_STR);
    }
    kel_stream_write_adaptor((void *)file, end, end_len);
    if (vals[ARG_flush].u_bool) {
        kel_stream_flush(file);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_print_obj, 0, builtin_print);

// ---- input ------------------------------------------------------------------------------------

#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_BACKSPACE (8)
// Terminals differ in which of these two codes the Backspace key sends, so both are handled alike.
#define CHAR_DELETE (127)

// A line from the console, echoed as it is typed, with backspace. The
// prompt's line editor, when it comes, gives this its history and cursor keys.
static kel_obj_t builtin_input(size_t n_args, const kel_obj_t *args) {
    if (n_args == 1) {
        kel_obj_print_helper(&kel_sys_stdout_print, args[0], PRINT_STR);
    }
    vstr_t line;
    // 16 is only the starting capacity; the buffer grows as bytes are added.
    vstr_init(&line, 16);
    for (;;) {
        int c = kel_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C) {
            // The raise does not return, so the buffer has to be released first.
            vstr_clear(&line);
            kel_raise_msg(&kel_type_KeyboardInterrupt, nullptr);
        }
        // Ctrl-D means end of input only on an empty line. After some text it fails every later
        // test and is ignored.
        if (c == CHAR_CTRL_D && line.len == 0) {
            vstr_clear(&line);
            kel_raise_msg(&kel_type_EOFError, nullptr);
        }
        if (c == '\r' || c == '\n') {
            kel_hal_stdout_tx_strn_cooked("\n", 1);
            break;
        }
        if (c == CHAR_BACKSPACE || c == CHAR_DELETE) {
            // On an empty line nothing is sent, so backspace cannot eat into the prompt.
            if (line.len > 0) {
                // Back over one whole character.
                do {
                    // The loop looks at the byte just dropped and goes on while it is a
                    // continuation byte: for C3 A9 it drops A9, then C3, and stops.
                    line.len--;
                } while (line.len > 0 && ((byte)line.buf[line.len] & 0xC0) == 0x80);
                // Step back, overwrite with a blank, step back again: sent once per character,
                // however many bytes it had.
                kel_hal_stdout_tx_strn("\b \b", 3);
            }
            continue;
        }
        // Bytes from 128 up pass too, so a UTF-8 character is collected one byte at a time. Other
        // control codes, such as escape, are dropped.
        if (c >= 32 || c == '\t') {
            char ch = (char)c;
            vstr_add_byte(&line, (byte)ch);
            kel_hal_stdout_tx_strn(&ch, 1);
        }
    }
    // The line ending is not part of the result, so Enter alone gives an empty string.
    return kel_obj_new_str_from_vstr(&line);
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_input_obj, 0, 1, builtin_input);

// ---- dir ----------------------------------------------------------------------------------------

// Every interned name is tried as an attribute of obj, with every exception
// suppressed; __dir__ (the first name tried) answers instead when obj has it.
static kel_obj_t dir_of(kel_obj_t obj) {
    kel_obj_t names = kel_obj_new_list(0, nullptr);
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    // The last pool knows how many names the earlier ones hold. The total is read once, so names
    // interned during the scan are not tried.
    size_t n_qstrs = pool->total_prev_len + pool->len;
    // The scan relies on __dir__ having the lowest number of the names to be listed; anything
    // numbered below it is skipped.
    for (size_t q = KEL_QSTR___dir__; q < n_qstrs; q++) {
        kel_obj_t dest[2];
        kel_load_method_protected(obj, (qstr)q, dest, true);
        if (dest[0] == KEL_OBJ_NULL) {
            continue;
        }
        // A filled dest[1] means the lookup found a method bound to obj. Otherwise __dir__ is
        // listed like any other name.
        if (q == KEL_QSTR___dir__ && dest[1] != KEL_OBJ_NULL) {
            return kel_call_method_n_kw(0, 0, dest);
        }
        kel_obj_list_append(names, KEL_OBJ_NEW_QSTR(q));
    }
    return names;
}

static kel_obj_t builtin_dir(size_t n_args, const kel_obj_t *args) {
    if (n_args == 1) {
        return dir_of(args[0]);
    }
    // Without an argument the names are those of the current local scope.
    kel_obj_t names = kel_obj_new_list(0, nullptr);
    kel_map_t *map = &kel_locals_get()->map;
    // The map is a table with gaps, so all allocated slots are visited and the unfilled ones
    // skipped.
    for (size_t i = 0; i < map->alloc; i++) {
        if (kel_map_slot_is_filled(map, i)) {
            kel_obj_list_append(names, map->table[i].key);
        }
    }
    return names;
}
KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kel_builtin_dir_obj, 0, 1, builtin_dir);
