// Continuation rules and tab completion for the friendly prompt; see repl.h.
#include "shared/readline/repl.h"

#include <cstring>

#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"

// ---- Continuation --------------------------------------------------------------------

// The first line opens a compound statement: a decorator, or one of the
// keywords that take a block, as a whole word.
static bool starts_compound_statement(const char *text) {
    if (text[0] == '@') {
        return true;
    }
    static const char *const keywords[] = {"if", "while", "for", "try", "with", "def", "class",
                                           "async"};
    for (const char *kw : keywords) {
        size_t n = strlen(kw);
        if (strncmp(text, kw, n) == 0) {
            // Reading one past the keyword is in bounds: n characters matched, so at worst this is
            // the terminating zero. That counts as a word end, so a bare "try" opens a block while
            // "iffy = 1" does not.
            char next = text[n];
            bool word_char = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                             (next >= '0' && next <= '9') || next == '_';
            if (!word_char) {
                return true;
            }
        }
    }
    return false;
}

enum { STR_NONE, STR_SINGLE, STR_DOUBLE, STR_TRIPLE_SINGLE, STR_TRIPLE_DOUBLE };

// One pass over the text tracks the open string and the bracket depth, then the checks below run
// in order: open triple-quoted string, open bracket, trailing backslash, unfinished compound
// statement. The first that holds asks for another line.
bool kel_repl_continue_with_input(const char *text) {
    if (text[0] == 0) {
        return false;
    }
    bool compound = starts_compound_statement(text);
    int in_string = STR_NONE;
    int depth = 0;
    const char *i = text;
    for (; *i; i++) {
        char c = *i;
        // The tests short-circuit, so i[2] is read only when i[1] is a quote and the scan never
        // looks past the terminator.
        bool triple = (c == '\'' || c == '"') && i[1] == c && i[2] == c;
        if (in_string == STR_NONE) {
            if (c == '\'' || c == '"') {
                if (triple) {
                    in_string = c == '\'' ? STR_TRIPLE_SINGLE : STR_TRIPLE_DOUBLE;
                    // Skips the second and third quote, since the loop's own step passes only one
                    // character. Otherwise they would be read as closing quotes.
                    i += 2;
                } else {
                    in_string = c == '\'' ? STR_SINGLE : STR_DOUBLE;
                }
            } else if (c == '(' || c == '[' || c == '{') {
                depth++;
            } else if (c == ')' || c == ']' || c == '}') {
                depth--;
            }
            continue;
        }
        // An escaped quote must not close the string, and an escaped backslash must not escape
        // what follows it: in '\\' the two backslashes are taken as a pair and the last quote
        // still closes.
        if (c == '\\' && (i[1] == '\'' || i[1] == '"' || i[1] == '\\')) {
            i++;
        } else if (in_string == STR_SINGLE && c == '\'') {
            in_string = STR_NONE;
        } else if (in_string == STR_DOUBLE && c == '"') {
            in_string = STR_NONE;
        } else if (triple && ((in_string == STR_TRIPLE_SINGLE && c == '\'') ||
                              (in_string == STR_TRIPLE_DOUBLE && c == '"'))) {
            in_string = STR_NONE;
            i += 2;
        }
    }
    if (in_string == STR_TRIPLE_SINGLE || in_string == STR_TRIPLE_DOUBLE) {
        return true;
    }
    // Surplus closing brackets make depth negative and do not ask for more input. An unclosed
    // single-quoted string does not either, so print('abc is handed on as it is, although its
    // bracket is still open.
    if (depth > 0 && in_string == STR_NONE) {
        return true;
    }
    // The scan stopped on the terminator, so i gives the length. It is at least 1 because empty
    // text returned early, which keeps text[len - 1] valid.
    size_t len = (size_t)(i - text);
    if (text[len - 1] == '\\') {
        return true;
    }
    // A block goes on until the text ends in a newline, which happens when a continuation line is
    // entered empty. "if x:" and "if x:\n    y" both need more, "if x:\n    y\n" does not.
    return compound && text[len - 1] != '\n';
}

// ---- Completion ------------------------------------------------------------------------

#define GRID_WIDTH 64
#define SLOT_WIDTH 16
#define MIN_GAP 2

// The dot counts as part of the word, so that a whole path such as a.b.c is picked up at once and
// resolve_prefix can split it.
static bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.';
}

// What the completion is looking at: an object's attributes, the top level
// (the __main__ namespace and the built-ins), or module names.
typedef enum { SCOPE_OBJECT, SCOPE_TOP, SCOPE_MODULES } scope_kind_t;

// obj has a meaning only for SCOPE_OBJECT and stays null for the other kinds.
typedef struct {
    scope_kind_t kind;
    kel_obj_t obj;
} scope_t;

static bool in_map(const kel_map_t *map, qstr q) {
    return kel_map_lookup(const_cast<kel_map_t *>(map), KEL_OBJ_NEW_QSTR(q), KEL_MAP_LOOKUP) != nullptr;
}

static bool is_module_name(qstr q) {
    return in_map(&kel_builtin_module_map, q) || in_map(&kel_builtin_extensible_module_map, q);
}

// obj.q without raising; NULL when there is no such attribute.
static kel_obj_t attr_of(kel_obj_t obj, qstr q) {
    kel_obj_t dest[2] = {KEL_OBJ_NULL, KEL_OBJ_NULL};
    kel_load_method_protected(obj, q, dest, true);
    return dest[0];
}

// __main__ is searched before the built-ins, so a global that hides a built-in is the object whose
// attributes get completed.
static kel_obj_t top_level_lookup(qstr q) {
    kel_map_elem_t *e = kel_map_lookup(&KEL_STATE_VM(dict_main)->map, KEL_OBJ_NEW_QSTR(q), KEL_MAP_LOOKUP);
    if (e != nullptr) {
        return e->value;
    }
    e = kel_map_lookup(&kel_module_builtins.globals->map, KEL_OBJ_NEW_QSTR(q), KEL_MAP_LOOKUP);
    return e != nullptr ? e->value : KEL_OBJ_NULL;
}

static bool scope_has(const scope_t *scope, qstr q) {
    switch (scope->kind) {
        case SCOPE_MODULES:
            return is_module_name(q);
        case SCOPE_TOP:
            return top_level_lookup(q) != KEL_OBJ_NULL;
        default:
            return attr_of(scope->obj, q) != KEL_OBJ_NULL;
    }
}

// Resolves the dotted prefix of word (up to its last "."): false when a
// component is not a known name or attribute. *typed is set past the prefix.
static bool resolve_prefix(const char *word, size_t len, scope_t *scope, const char **typed) {
    const char *end = word + len;
    const char *part = word;
    // For a.b.c this looks up a at the top level, then b as an attribute of a, and leaves part at
    // c, the piece still being typed.
    for (const char *dot; (dot = (const char *)memchr(part, '.', (size_t)(end - part))) != nullptr;
         part = dot + 1) {
        // A name that was never interned gives 0 here and ends the search, without the lookup
        // adding a new string.
        qstr q = qstr_find_strn(part, (size_t)(dot - part));
        if (q == 0) {
            return false;
        }
        kel_obj_t next = scope->kind == SCOPE_TOP ? top_level_lookup(q) : attr_of(scope->obj, q);
        if (next == KEL_OBJ_NULL) {
            return false;
        }
        scope->kind = SCOPE_OBJECT;
        scope->obj = next;
    }
    *typed = part;
    return true;
}

// The number of interned strings in all pools. The loops over candidates run from 1 because 0
// stands for no string.
static size_t qstr_total(void) {
    const qstr_pool_t *pool = KEL_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// The candidate q starts with the typed part and is in scope.
static bool candidate(const scope_t *scope, qstr q, const char *typed, size_t typed_len,
                      const char **name, size_t *name_len) {
    size_t len;
    const char *data = (const char *)qstr_data(q, &len);
    if (len < typed_len || strncmp(data, typed, typed_len) != 0) {
        return false;
    }
    // Names with a leading underscore are offered only once something has been typed.
    if (typed_len == 0 && data[0] == '_') {
        return false;
    }
    // Done last, so the map or attribute lookup runs only for strings that already fit the typed
    // text.
    if (!scope_has(scope, q)) {
        return false;
    }
    *name = data;
    *name_len = len;
    return true;
}

static void print_grid(const kel_print_t *print, const scope_t *scope, const char *typed,
                       size_t typed_len) {
    size_t column = GRID_WIDTH; // so the first name starts a new line
    size_t total = qstr_total();
    for (qstr q = 1; q < total; q++) {
        const char *name;
        size_t len;
        if (!candidate(scope, q, typed, typed_len, &name, &len)) {
            continue;
        }
        // Rounds up to the next multiple of SLOT_WIDTH. After a 5-character name the gap is 11 and
        // the next starts at column 16; after 15 characters the gap would be 1, below MIN_GAP, so
        // it grows to 17 and the next starts at 32.
        size_t gap = (column + SLOT_WIDTH - 1) / SLOT_WIDTH * SLOT_WIDTH - column;
        if (gap < MIN_GAP) {
            gap += SLOT_WIDTH;
        }
        if (column + gap + len <= GRID_WIDTH) {
            for (size_t i = 0; i < gap; i++) {
                print->print_strn(print->data, " ", 1);
            }
            column += gap + len;
        } else {
            print->print_strn(print->data, "\n", 1);
            // A name wider than the grid also lands here and gets a line to itself.
            column = len;
        }
        print->print_strn(print->data, name, len);
    }
    print->print_strn(print->data, "\n", 1);
}

int kel_repl_autocomplete(const char *text, size_t len, const kel_print_t *print,
                          const char **completion) {
    const char *word = text + len;
    while (word > text && is_word_char(word[-1])) {
        word--;
    }
    size_t word_len = (size_t)(text + len - word);
    scope_t scope = {SCOPE_TOP, KEL_OBJ_NULL};
    // The length test admits exactly "import " with nothing after it, which then offers every
    // module name not starting with an underscore.
    if (len > 6 && strncmp(text, "import ", 7) == 0) {
        scope.kind = SCOPE_MODULES;
    }
    const char *typed = word;
    // Module names are matched whole: the word is not split at its dots, and typed stays at its
    // start.
    if (scope.kind != SCOPE_MODULES && !resolve_prefix(word, word_len, &scope, &typed)) {
        return 0;
    }
    size_t typed_len = (size_t)(text + len - typed);

    const char *first = nullptr;
    size_t first_len = 0, common = 0, matches = 0;
    size_t total = qstr_total();
    for (qstr q = 1; q < total; q++) {
        const char *name;
        size_t name_len;
        if (!candidate(&scope, q, typed, typed_len, &name, &name_len)) {
            continue;
        }
        if (matches++ == 0) {
            first = name;
            first_len = common = name_len;
            continue;
        }
        size_t n = 0;
        while (n < common && n < name_len && first[n] == name[n]) {
            n++;
        }
        // common can only shrink. With "al" typed, alpha_one and alpha_two leave it at 6
        // ("alpha_"), so the 4 bytes "pha_" get inserted.
        common = n;
    }
    if (matches == 0) {
        static const char import_str[] = "import ";
        // The keyword is completed only when no name matches and the word is the entire text. "im"
        // yields the 5 bytes "port ", and a full "import" yields just the space.
        if (word == text && word_len == len && len >= 1 && len <= 6 &&
            strncmp(text, import_str, len) == 0) {
            *completion = import_str + len;
            return (int)(sizeof import_str - 1 - len);
        }
        return 0;
    }
    // A single match that is already typed in full returns 0. The text at *completion may run on
    // past the returned count, so the caller has to go by the count and not by a terminator.
    if (matches == 1 || common > typed_len) {
        *completion = first + typed_len;
        return (int)((matches == 1 ? first_len : common) - typed_len);
    }
    print_grid(print, &scope, typed, typed_len);
    return -1;
}
