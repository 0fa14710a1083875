// The host side of kel-cross: its exit statuses, and the port functions the
// interpreter core needs (host_port.cpp).
#pragma once

// Exit statuses.
#define KEL_CROSS_EXIT_OK (0)
#define KEL_CROSS_EXIT_ERROR (1)    // the input does not compile or load, or a file fails
#define KEL_CROSS_EXIT_USAGE (2)    // a bad command line
#define KEL_CROSS_EXIT_INTERNAL (3) // a fault the board would answer with safe mode
