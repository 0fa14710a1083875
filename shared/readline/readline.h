// The friendly prompt's line editor.
//
// One line is edited at a time in a text buffer that may already hold the
// earlier lines of a multi-line statement (joined by newlines): editing
// never reaches before the length the buffer had when the line started.
// Keys arrive one byte at a time from the console; escape sequences (arrow
// keys, home, end, delete) are decoded by a small state machine. Positions
// in the buffer are bytes, positions on the screen are characters: UTF-8
// continuation bytes take no column, so a character typed as several bytes
// is drawn once its last byte has arrived.
//
// After every change the editor redraws from the cursor to the end of the
// line only, erases what a shorter line left behind, and walks the terminal
// cursor back with backspaces (up to 4 columns) or ESC [ n D.
//
// History: the last 8 lines entered, newest first, copies on the
// garbage-collected heap (they die with the interpreter).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vstr.h"

#define READLINE_HIST_SIZE (8)

// readline's results besides -1 (go on): a completed line, or a control key
// pressed on an empty line.
#define READLINE_LINE (0)
#define CHAR_CTRL_A (1)
#define CHAR_CTRL_B (2)
#define CHAR_CTRL_C (3)
#define CHAR_CTRL_D (4)
#define CHAR_CTRL_E (5)

// Clears the history (every interpreter start).
void readline_init0(void);
// Starts a line at the end of what line holds, printing prompt.
void readline_init(vstr_t *line, const char *prompt);
// Feeds one byte: -1 to go on, else the result (see above).
int readline_process_char(int c);
// Edits one line, reading the console: READLINE_LINE after Enter, or the
// control key (1..5) that ended it.
int readline(vstr_t *line, const char *prompt);
// Remembers a line as the newest history entry (not an empty one, nor one
// equal to the newest; nothing when memory is short).
void readline_push_history(const char *line);
// The history entry i steps back (0 newest), or null.
const char *readline_get_history(size_t i);
// Pre-fills a new line with the indentation the previous one calls for.
void readline_auto_indent(void);

// Walks the terminal cursor back n columns.
void kel_hal_move_cursor_back(unsigned int n);
// Erases from the terminal cursor to the end of its line.
void kel_hal_erase_line_from_cursor(unsigned int n_chars);
