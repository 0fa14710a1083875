// The supervisor's run cycle (main.cpp): brings the board up and runs user
// code for ever; returns only when the cycle gives up.
#pragma once

int tarvik_main(void);
