// What the friendly prompt needs to know about the text typed so far: does
// the statement need more lines, and how does the word before the cursor
// go on (tab completion).
#pragma once

#include <cstddef>

#include "py/print.h"

// text: all lines of the statement so far, joined by newlines.
bool kel_repl_continue_with_input(const char *text);

// Completes the word that ends text[len - 1]: returns the number of bytes to
// insert (from *completion), 0 when there is nothing to add, -1 when the
// candidates were printed to print instead (the caller redraws the line).
int kel_repl_autocomplete(const char *text, size_t len, const kel_print_t *print,
                          const char **completion);
