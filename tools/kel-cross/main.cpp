// kel-cross: compiles Python source on the host into a .kel file for the
// board, and lists .kel files.
//
//   kel-cross FILE.py [-o OUT.kel] [-s SOURCE_NAME] [-O LEVEL]
//   kel-cross --dump FILE.kel
//
// The compiler is the board's own (py/), built natively with a 64-bit word.
// The object word keeps the board's encodings and its 31-bit small ints, so
// constant folding and every emitted byte come out as the board would make
// them; the tests compare the two outputs byte for byte. The interpreter runs
// here as on the board: a collected heap (from the C library's), a Python
// stack, non-local exits; an error is the exception the board would raise,
// printed with its traceback.
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/malloc.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vstr.h"
#include "supervisor/port_heap.h"
#include "tools/kel-cross/host_port.h"

// The first heap area; the collector adds more from the C heap as needed.
#define HEAP_BYTES ((size_t)16 * 1024 * 1024)
#define PYSTACK_BYTES ((size_t)64 * 1024)

namespace {

struct options_t {
    const char *input;
    const char *output;      // NULL: the input's name with .kel
    const char *source_name; // NULL: the input path as given
    int opt_level;
    bool dump;
};

} // namespace

// ---- Output sinks ----

static void file_strn(void *data, const char *str, size_t len) {
    fwrite(str, 1, len, static_cast<FILE *>(data));
}

static const kel_print_t stderr_print = {stderr, file_strn};
static const kel_print_t stdout_print = {stdout, file_strn};

// ---- Command line ----

static void usage(FILE *f) {
    fputs("usage: kel-cross FILE.py [-o OUT.kel] [-s SOURCE_NAME] [-O LEVEL]\n"
          "       kel-cross --dump FILE.kel\n"
          "\n"
          "Compiles FILE.py into a compiled module file for the board (by default\n"
          "FILE.kel beside it), or lists a compiled module file.\n"
          "  -o OUT.kel      where to write the compiled module\n"
          "  -s SOURCE_NAME  the file name tracebacks show (default: FILE.py as given)\n"
          "  -O LEVEL        optimisation level 0-3 (3 drops line numbers)\n"
          "  --dump          list the header, tables and bytecode of FILE.kel\n",
          f);
}

// The value after option argv[*i]; NULL (and a message) when it is missing.
static const char *option_value(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        fprintf(stderr, "kel-cross: option %s needs a value\n", argv[*i]);
        return nullptr;
    }
    return argv[++*i];
}

static bool parse_args(int argc, char **argv, options_t *o) {
    memset(o, 0, sizeof(*o));
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (strcmp(a, "-o") == 0 || strcmp(a, "-s") == 0 || strcmp(a, "-O") == 0) {
            const char *v = option_value(argc, argv, &i);
            if (v == nullptr) {
                return false;
            }
            if (a[1] == 'o') {
                o->output = v;
            } else if (a[1] == 's') {
                o->source_name = v;
            } else if (v[0] >= '0' && v[0] <= '3' && v[1] == 0) {
                o->opt_level = v[0] - '0';
            } else {
                fprintf(stderr, "kel-cross: -O takes a level from 0 to 3, not '%s'\n", v);
                return false;
            }
        } else if (strcmp(a, "--dump") == 0) {
            o->dump = true;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage(stdout);
            exit(KEL_CROSS_EXIT_OK);
        } else if (a[0] == '-' && a[1] != 0) {
            fprintf(stderr, "kel-cross: unknown option '%s'\n", a);
            return false;
        } else if (o->input == nullptr) {
            o->input = a;
        } else {
            fprintf(stderr, "kel-cross: more than one input file ('%s', '%s')\n", o->input, a);
            return false;
        }
    }
    if (o->input == nullptr) {
        fprintf(stderr, "kel-cross: no input file\n");
        return false;
    }
    if (o->dump && (o->output != nullptr || o->source_name != nullptr)) {
        fprintf(stderr, "kel-cross: --dump takes only the file to list\n");
        return false;
    }
    return true;
}

// ---- The interpreter ----

// The machine stack the interpreter may use: the process's limit less a
// margin for the C library, capped so that "unlimited" stays finite.
static size_t stack_limit(void) {
    struct rlimit rl;
    size_t limit = (size_t)8 * 1024 * 1024;
    if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
        rl.rlim_cur < limit) {
        limit = (size_t)rl.rlim_cur;
    }
    return limit - limit / 8;
}

static void start_interpreter(void *stack_top, int opt_level) {
    kel_stack_set_top(stack_top);
    kel_stack_set_limit(stack_limit());
    void *pystack = port_malloc(PYSTACK_BYTES, false);
    void *heap = port_malloc(HEAP_BYTES, false);
    if (pystack == nullptr || heap == nullptr) {
        fprintf(stderr, "kel-cross: out of memory\n");
        exit(KEL_CROSS_EXIT_INTERNAL);
    }
    kel_pystack_init(pystack, (char *)pystack + PYSTACK_BYTES);
    gc_init(heap, (char *)heap + HEAP_BYTES);
    kel_init();
    KEL_STATE_VM(kel_optimise_value) = (size_t)opt_level;
}

// ---- Files ----

// FILE.py -> FILE.kel; any other name gets .kel added.
static char *default_output(const char *input) {
    size_t n = strlen(input);
    if (n > 3 && strcmp(input + n - 3, ".py") == 0) {
        n -= 3;
    }
    char *out = (char *)malloc(n + 5);
    if (out == nullptr) {
        fprintf(stderr, "kel-cross: out of memory\n");
        exit(KEL_CROSS_EXIT_INTERNAL);
    }
    memcpy(out, input, n);
    memcpy(out + n, ".kel", 5);
    return out;
}

static bool write_file(const char *path, const char *data, size_t len) {
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        fprintf(stderr, "kel-cross: cannot write '%s': %s\n", path, strerror(errno));
        return false;
    }
    bool ok = fwrite(data, 1, len, f) == len;
    ok = (fclose(f) == 0) && ok;
    if (!ok) {
        fprintf(stderr, "kel-cross: cannot write '%s': %s\n", path, strerror(errno));
        remove(path);
    }
    return ok;
}

// The input must exist and be readable; said plainly rather than as an
// OSError from the interpreter.
static bool check_readable(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "kel-cross: cannot read '%s': %s\n", path, strerror(errno));
        return false;
    }
    fclose(f);
    return true;
}

// ---- Commands ----

// Compiles o->input and writes o->output (only when all went well).
static int compile_command(const options_t *o) {
    const char *name = o->source_name != nullptr ? o->source_name : o->input;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        qstr source_name = qstr_from_str(name);
        kel_reader_t reader;
        kel_reader_new_file(&reader, o->input);
        kel_lexer_t *lex = kel_lexer_new(source_name, reader);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        kel_module_context_t *context = m_new_obj(kel_module_context_t);
        context->module.base.type = &kel_type_module;
        context->module.globals = kel_globals_get();
        kel_compiled_module_t cm = kel_compile_to_raw_code(&tree, source_name, false, context);
        vstr_t file;
        kel_print_t print;
        vstr_init_print(&file, 1024, &print);
        kel_raw_code_save(&cm, &print);
        nlr_pop();
        return write_file(o->output, file.buf, file.len) ? KEL_CROSS_EXIT_OK : KEL_CROSS_EXIT_ERROR;
    }
    kel_obj_print_exception(&stderr_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
    return KEL_CROSS_EXIT_ERROR;
}

// The four header bytes in words, before the loader checks them.
static void print_header(const char *path) {
    FILE *f = fopen(path, "rb");
    unsigned char h[KEL_PERSISTENT_HEADER_SIZE];
    size_t n = f != nullptr ? fread(h, 1, sizeof(h), f) : 0;
    if (f != nullptr) {
        fclose(f);
    }
    if (n == sizeof(h)) {
        printf("%s: magic '%c', version %u, sub-version %u, arch %u, small-int bits %u\n", path,
               h[0] >= 0x20 && h[0] < 0x7F ? h[0] : '?', h[1],
               h[2] & KEL_PERSISTENT_FEATURE_SUB_VERSION_MASK, h[2] >> 2, h[3]);
    }
}

// Loads o->input as the board would and lists it.
static int dump_command(const options_t *o) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kel_module_context_t *context = m_new_obj(kel_module_context_t);
        context->module.base.type = &kel_type_module;
        context->module.globals = kel_globals_get();
        kel_compiled_module_t cm = {context, nullptr, 0, 0};
        kel_raw_code_load_file(qstr_from_str(o->input), &cm);
        print_header(o->input);
        kel_raw_code_print_module(&stdout_print, &cm);
        nlr_pop();
        return KEL_CROSS_EXIT_OK;
    }
    fprintf(stderr, "kel-cross: '%s': ", o->input);
    kel_obj_print_exception(&stderr_print, KEL_OBJ_FROM_PTR(nlr.ret_val));
    return KEL_CROSS_EXIT_ERROR;
}

int main(int argc, char **argv) {
    int stack_top;
    options_t o;
    if (!parse_args(argc, argv, &o)) {
        usage(stderr);
        return KEL_CROSS_EXIT_USAGE;
    }
    if (!check_readable(o.input)) {
        return KEL_CROSS_EXIT_ERROR;
    }
    if (!o.dump && o.output == nullptr) {
        o.output = default_output(o.input);
    }
    start_interpreter(&stack_top, o.opt_level);
    int status = o.dump ? dump_command(&o) : compile_command(&o);
    fflush(stdout);
    return status;
}
