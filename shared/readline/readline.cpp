// The line editor; see readline.h.
#include "shared/readline/readline.h"

#include <cstring>

#include "py/gc.h"
#include "py/kelhal.h"
#include "py/malloc.h"
#include "py/print.h"
#include "py/state.h"
#include "shared/readline/repl.h"

// Edits one line on a terminal, a byte at a time, keeping the vstr buffer, the byte cursor and the
// screen in step through the static state rl. readline_init must come first, since it sets the
// buffer and prompt the other steps use. Each byte then goes to a pending escape sequence, to the
// check that follows auto-indent, or to plain handling, which edits the text or ends the line.
// Finished lines are pushed to a history list that the up and down arrows walk through.
#define CHAR_BS (8)
#define CHAR_TAB (9)
#define CHAR_CTRL_L (12)
#define CHAR_CR (13)
#define CHAR_ESC (27)
#define CHAR_DEL (127)

#define INDENT_WIDTH (4)
// auto_indent_state bits.
#define AUTO_INDENT_ENABLED (0x01)
// Set when readline_auto_indent adds at least one level, and cleared by the next byte that is not
// part of an escape sequence.
#define AUTO_INDENT_JUST_ADDED (0x02)

// The state is kept between calls, so an escape sequence can arrive one byte per call.
enum {
    ESEQ_NONE,
    ESEQ_ESC,         // after ESC
    ESEQ_ESC_BRACKET, // after ESC [
    ESEQ_ESC_BRACKET_DIGIT,
    ESEQ_ESC_O,
};

typedef struct {
    vstr_t *line;
    // Bytes already in the line when editing began, such as earlier lines of a block. The cursor
    // and deletions stay at or after this offset.
    size_t orig_line_len;
    int escape_seq;
    // -1 is the line being typed, 0 the newest history entry, and higher numbers are older.
    int hist_cur;
    // A byte offset into line->buf, not a screen column; chars_between turns a span of bytes into
    // columns.
    size_t cursor_pos;
    // Continuation bytes still awaited for the character being received.
    int utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    // Kept as a pointer, not a copy, so the text must outlive the editing; clear_screen and tab
    // print it again.
    const char *prompt;
} readline_t;

static readline_t rl;

// ---- The terminal ---------------------------------------------------------------------

void kel_hal_move_cursor_back(unsigned int n) {
    if (n <= 4) {
        static const char backspaces[] = "\b\b\b\b";
        kel_hal_stdout_tx_strn(backspaces, n);
        return;
    }
    // The escape form takes at most three digits.
    while (n > 0) {
        // A move of 1234 columns goes out as 999 and then 235. Each sequence takes at most 6 bytes
        // of seq.
        unsigned int step = n > 999 ? 999 : n;
        char seq[8];
        size_t len = 0;
        seq[len++] = '\x1b';
        seq[len++] = '[';
        if (step >= 100) {
            seq[len++] = (char)('0' + step / 100);
        }
        // Testing step rather than the digit keeps a zero in the middle: 205 gives '2', '0', '5'.
        if (step >= 10) {
            seq[len++] = (char)('0' + step / 10 % 10);
        }
        seq[len++] = (char)('0' + step % 10);
        seq[len++] = 'D';
        kel_hal_stdout_tx_strn(seq, len);
        n -= step;
    }
}

void kel_hal_erase_line_from_cursor(unsigned int n_chars) {
    (void)n_chars;
    // This sequence clears to the end of the terminal line, so no count is needed.
    kel_hal_stdout_tx_strn("\x1b[K", 3);
}

static bool is_continuation(char c) { return ((uint8_t)c & 0xC0) == 0x80; }

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters (not bytes) in the buffer between two byte positions.
static unsigned int chars_between(size_t from, size_t to) {
    // Each byte that does not continue a character counts as one column, so "a" followed by a
    // two-byte character gives 2 for 3 bytes.
    unsigned int n = 0;
    for (size_t i = from; i < to; i++) {
        n += !is_continuation(rl.line->buf[i]);
    }
    return n;
}

// Byte position of the character before pos.
static size_t char_start_before(size_t pos) {
    // It steps before it tests, so pos must be greater than orig_line_len on entry.
    do {
        pos--;
    } while (pos > rl.orig_line_len && is_continuation(rl.line->buf[pos]));
    return pos;
}

// Byte position just past the character at pos.
static size_t char_end_after(size_t pos) {
    // It steps before it tests, so pos must be less than the line's length on entry.
    do {
        pos++;
    } while (pos < rl.line->len && is_continuation(rl.line->buf[pos]));
    return pos;
}

// Draws the buffer from pos to its end, erasing erased_chars columns left
// over by a shorter line, and brings the terminal cursor back to the
// editor's cursor.
static void redraw_from(size_t pos, bool erase) {
    // The terminal cursor must already stand at the column of pos, because the text is written
    // from wherever it is.
    kel_hal_stdout_tx_strn(rl.line->buf + pos, rl.line->len - pos);
    if (erase) {
        kel_hal_erase_line_from_cursor(0);
    }
    unsigned int back = chars_between(rl.cursor_pos, rl.line->len);
    if (back > 0) {
        kel_hal_move_cursor_back(back);
    }
}

// ---- Editing ----------------------------------------------------------------------------

static void move_home(void) {
    unsigned int n = chars_between(rl.orig_line_len, rl.cursor_pos);
    if (n > 0) {
        kel_hal_move_cursor_back(n);
    }
    rl.cursor_pos = rl.orig_line_len;
}

static void move_end(void) {
    kel_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

static void move_left(void) {
    if (rl.cursor_pos > rl.orig_line_len) {
        rl.cursor_pos = char_start_before(rl.cursor_pos);
        kel_hal_move_cursor_back(1);
    }
}

static void move_right(void) {
    if (rl.cursor_pos < rl.line->len) {
        size_t end = char_end_after(rl.cursor_pos);
        kel_hal_stdout_tx_strn(rl.line->buf + rl.cursor_pos, end - rl.cursor_pos);
        rl.cursor_pos = end;
    }
}

// Removes the bytes [from, to) where the cursor is at to.
static void delete_before_cursor(size_t from) {
    // Columns are counted before the cut, while the bytes to be removed are still in the buffer.
    unsigned int n = chars_between(from, rl.cursor_pos);
    vstr_cut_out_bytes(rl.line, from, rl.cursor_pos - from);
    rl.cursor_pos = from;
    kel_hal_move_cursor_back(n);
    redraw_from(rl.cursor_pos, true);
}

static void backspace(void) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t start = rl.orig_line_len;
    bool all_spaces = true;
    for (size_t i = start; i < rl.cursor_pos; i++) {
        if (rl.line->buf[i] != ' ') {
            all_spaces = false;
            break;
        }
    }
    // When only spaces precede the cursor, a whole indent level goes at once: 8 spaces become 4
    // and 6 become 2, but from 3 only one is removed.
    if (all_spaces && rl.cursor_pos - start >= INDENT_WIDTH) {
        delete_before_cursor(rl.cursor_pos - INDENT_WIDTH);
    } else {
        delete_before_cursor(char_start_before(rl.cursor_pos));
    }
}

static void delete_at_cursor(void) {
    if (rl.cursor_pos < rl.line->len) {
        size_t end = char_end_after(rl.cursor_pos);
        vstr_cut_out_bytes(rl.line, rl.cursor_pos, end - rl.cursor_pos);
        redraw_from(rl.cursor_pos, true);
    }
}

// Inserts text at the cursor and draws it (and what follows it).
static void insert_text(const char *text, size_t len) {
    for (size_t i = 0; i < len; i++) {
        vstr_ins_byte(rl.line, rl.cursor_pos + i, (byte)text[i]);
    }
    size_t from = rl.cursor_pos;
    rl.cursor_pos += len;
    redraw_from(from, false);
}

// A byte from 32 up. A character of several bytes is stored byte by byte
// and drawn once its last byte has arrived.
static void insert_byte(int c) {
    uint8_t b = (uint8_t)c;
    vstr_ins_byte(rl.line, rl.cursor_pos, b);
    rl.cursor_pos++;
    if ((b & 0xC0) == 0x80) {
        // For a three-byte character the lead byte sets the count to 2, the second byte lowers it
        // to 1 and returns, and the third reaches 0 and draws.
        if (rl.utf8_cont_chars > 0 && --rl.utf8_cont_chars > 0) {
            return;
        }
    } else if (b >= 0xC0) {
        rl.utf8_cont_chars = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        return;
    } else {
        rl.utf8_cont_chars = 0;
    }
    redraw_from(char_start_before(rl.cursor_pos), false);
}

// Replaces the line being edited with text.
static void replace_line(const char *text) {
    // This must run before the buffer is cut, since it counts columns in the old text. The erase
    // at the end removes what a longer old line leaves on screen.
    move_home();
    rl.line->len = rl.orig_line_len;
    vstr_add_str(rl.line, text);
    rl.cursor_pos = rl.line->len;
    kel_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
    kel_hal_erase_line_from_cursor(0);
}

static void history_older(void) {
    // A null slot marks the end of the stored entries, so moving up stops at the oldest one.
    if (rl.hist_cur + 1 < READLINE_HIST_SIZE && KEL_STATE_VM(readline_hist)[rl.hist_cur + 1]) {
        rl.hist_cur++;
        replace_line(KEL_STATE_VM(readline_hist)[rl.hist_cur]);
    }
}

static void history_newer(void) {
    if (rl.hist_cur >= 0) {
        rl.hist_cur--;
        // Stepping down from the newest entry gives an empty line; text typed before browsing
        // began is not brought back.
        replace_line(rl.hist_cur >= 0 ? KEL_STATE_VM(readline_hist)[rl.hist_cur] : "");
    }
}

static void clear_screen(void) {
    kel_hal_stdout_tx_str("\x1b[;H\x1b[2J");
    kel_hal_stdout_tx_str(rl.prompt);
    // Only the part up to the cursor is written here; redraw_from writes the rest and moves the
    // cursor back over it.
    kel_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    redraw_from(rl.cursor_pos, false);
}

// Tab: four spaces after white space, else the completion of the word
// before the cursor.
static void tab(void) {
    // The newline that ends an earlier line also counts as white space, so a tab at the start of a
    // continuation line indents.
    if (rl.cursor_pos > 0 && is_space(rl.line->buf[rl.cursor_pos - 1])) {
        insert_text("    ", INDENT_WIDTH);
        return;
    }
    const char *completion;
    // Only text after orig_line_len is offered for completion. A positive result is the number of
    // bytes to insert, a negative one has the prompt and line drawn again, and zero changes
    // nothing.
    int n = kel_repl_autocomplete(rl.line->buf + rl.orig_line_len,
                                  rl.cursor_pos - rl.orig_line_len, &kel_plat_print, &completion);
    if (n > 0) {
        insert_text(completion, (size_t)n);
    } else if (n < 0) {
        kel_hal_stdout_tx_str(rl.prompt);
        kel_hal_stdout_tx_strn(rl.line->buf + rl.orig_line_len, rl.line->len - rl.orig_line_len);
        unsigned int back = chars_between(rl.cursor_pos, rl.line->len);
        if (back > 0) {
            kel_hal_move_cursor_back(back);
        }
    }
}

// Right after auto-indent: a tab keeps the indentation, a space counts as
// one typed space (three of the four inserted go). True when c was used up.
static bool after_auto_indent(int c) {
    if (!(rl.auto_indent_state & AUTO_INDENT_JUST_ADDED)) {
        return false;
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    if (c == CHAR_TAB) {
        return true;
    }
    // With 8 spaces added, typing a space cuts 3 and leaves 5. The position test matters because
    // an arrow or home key may have moved the cursor since the indent without clearing the flag.
    if (c == ' ' && rl.cursor_pos >= rl.orig_line_len + INDENT_WIDTH) {
        delete_before_cursor(rl.cursor_pos - (INDENT_WIDTH - 1));
        return true;
    }
    return false;
}

static int process_plain(int c) {
    // Text before orig_line_len does not count. Ctrl-A, B, D and E are handed to the caller only
    // on an empty line; with text, A and E move the cursor and B and D do nothing.
    bool empty = rl.line->len == rl.orig_line_len;
    switch (c) {
        case CHAR_CTRL_A:
            if (empty) {
                return CHAR_CTRL_A;
            }
            move_home();
            break;
        case CHAR_CTRL_B:
            if (empty) {
                return CHAR_CTRL_B;
            }
            break;
        case CHAR_CTRL_C:
            return CHAR_CTRL_C;
        case CHAR_CTRL_D:
            if (empty) {
                return CHAR_CTRL_D;
            }
            break;
        case CHAR_CTRL_E:
            if (empty) {
                return CHAR_CTRL_E;
            }
            move_end();
            break;
        case CHAR_BS:
        case CHAR_DEL:
            backspace();
            break;
        case CHAR_TAB:
            tab();
            break;
        case CHAR_CTRL_L:
            clear_screen();
            break;
        case CHAR_CR:
            kel_hal_stdout_tx_str("\r\n");
            // The carriage return is not stored in the line, and history receives only the part
            // typed in this call, without any earlier lines.
            readline_push_history(vstr_null_terminated_str(rl.line) + rl.orig_line_len);
            return READLINE_LINE;
        case CHAR_ESC:
            rl.escape_seq = ESEQ_ESC;
            break;
        default:
            if (c >= 32) {
                insert_byte(c);
            }
            break;
    }
    // Negative means the line is still being edited; readline stops on any result of 0 or more.
    return -1;
}

static void process_escape(int c) {
    switch (rl.escape_seq) {
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            return;
        case ESEQ_ESC_BRACKET:
            // The state is reset first, so any byte except a digit ends the sequence, whether or
            // not it is a known key.
            rl.escape_seq = ESEQ_NONE;
            if (c >= '0' && c <= '9') {
                rl.escape_seq_buf[0] = (char)c;
                rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            } else if (c == 'A') {
                history_older();
            } else if (c == 'B') {
                history_newer();
            } else if (c == 'C') {
                move_right();
            } else if (c == 'D') {
                move_left();
            } else if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
            return;
        case ESEQ_ESC_BRACKET_DIGIT:
            rl.escape_seq = ESEQ_NONE;
            // For the delete key, ESC [ 3 ~, the digit was stored by the previous call and is
            // acted on now that '~' has come.
            if (c == '~') {
                char d = rl.escape_seq_buf[0];
                if (d == '1' || d == '7') {
                    move_home();
                } else if (d == '3') {
                    delete_at_cursor();
                } else if (d == '4' || d == '8') {
                    move_end();
                }
            }
            return;
        case ESEQ_ESC_O:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                move_end();
            } else if (c == 'H') {
                move_home();
            }
            return;
        default:
            rl.escape_seq = ESEQ_NONE;
            return;
    }
}

int readline_process_char(int c) {
    // Escape bytes are taken first, so the '[' and 'A' of an arrow key are not inserted as text.
    if (rl.escape_seq != ESEQ_NONE) {
        process_escape(c);
        return -1;
    }
    if (after_auto_indent(c)) {
        return -1;
    }
    return process_plain(c);
}

// ---- History ------------------------------------------------------------------------------

void readline_init0(void) {
    memset(KEL_STATE_VM(readline_hist), 0, sizeof KEL_STATE_VM(readline_hist));
}

const char *readline_get_history(size_t i) {
    return i < READLINE_HIST_SIZE ? KEL_STATE_VM(readline_hist)[i] : nullptr;
}

void readline_push_history(const char *line) {
    const char **hist = KEL_STATE_VM(readline_hist);
    // Only a repeat of the newest entry is skipped: entering a, b, a stores all three.
    if (line[0] == 0 || (hist[0] != nullptr && strcmp(hist[0], line) == 0)) {
        return;
    }
    size_t len = strlen(line);
    // Failure to allocate costs only this history entry. The copy is made before the shift, so the
    // list is then unchanged.
    char *copy = (char *)m_malloc_maybe(len + 1);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, line, len + 1);
    // The ranges overlap, hence memmove; the oldest slot is overwritten when the list is full.
    memmove(hist + 1, hist, (READLINE_HIST_SIZE - 1) * sizeof hist[0]);
    hist[0] = copy;
}

// ---- Lines ------------------------------------------------------------------------------------

// Leading spaces of the line [start, end) and whether it is all spaces.
static size_t leading_spaces(const char *buf, size_t start, size_t end, bool *only_spaces) {
    // Tabs are not counted, and an empty line is reported as all spaces.
    size_t i = start;
    while (i < end && buf[i] == ' ') {
        i++;
    }
    *only_spaces = i == end;
    return i - start;
}

// Start of the line that ends (with its newline) at end.
static size_t line_start(const char *buf, size_t end) {
    size_t i = end;
    // end is the offset of the newline itself, and the loop looks only at bytes before it, so that
    // newline does not stop the search.
    while (i > 0 && buf[i - 1] != '\n') {
        i--;
    }
    return i;
}

void readline_auto_indent(void) {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    const char *buf = line->buf;
    size_t prev_end = line->len - 1;
    size_t prev_start = line_start(buf, prev_end);
    bool prev_blank;
    // Indentation is copied in whole levels, so 6 leading spaces count as one. After "if x:" there
    // are 0 levels, and the colon below makes it 1.
    size_t n = leading_spaces(buf, prev_start, prev_end, &prev_blank) / INDENT_WIDTH;
    // The colon must be the very last byte before the newline; a trailing space or comment adds no
    // level.
    if (prev_end > prev_start && buf[prev_end - 1] == ':') {
        n++;
    }
    // One blank line keeps its indentation, but a second in a row gets none, which lets the user
    // leave a block. Testing prev_start also keeps the subtraction below from wrapping.
    if (prev_blank && prev_start > 0) {
        size_t before_end = prev_start - 1;
        size_t before_start = line_start(buf, before_end);
        bool before_blank;
        leading_spaces(buf, before_start, before_end, &before_blank);
        if (before_blank) {
            return;
        }
    }
    for (size_t i = 0; i < n; i++) {
        vstr_add_strn(line, "    ", INDENT_WIDTH);
        kel_hal_stdout_tx_strn("    ", INDENT_WIDTH);
    }
    // Called from readline_init, the cursor was at the end of the line, so this puts it after the
    // new spaces.
    rl.cursor_pos += n * INDENT_WIDTH;
    if (n > 0) {
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    // Taken before auto-indent runs, so the added spaces count as editable text and can be
    // deleted.
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = rl.orig_line_len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    kel_hal_stdout_tx_str(prompt);
    // An empty buffer starts a new input and turns auto-indent on; with text already present, the
    // setting from earlier calls carries over.
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED;
    }
    rl.auto_indent_state &= (uint8_t)~AUTO_INDENT_JUST_ADDED;
    // This comes after the prompt is printed, because the indentation is echoed right behind it.
    readline_auto_indent();
}

// Blocks on input until the line ends or a control key is returned; the typed text stays in line
// after what it held at the start, with no newline added.
int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int r = readline_process_char(kel_hal_stdin_rx_chr());
        if (r >= 0) {
            return r;
        }
    }
}
