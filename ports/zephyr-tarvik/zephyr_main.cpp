// The RTOS entry: the application's main() only runs the supervisor. What
// tarvik_main returns is main's value (the board's exit status when it runs
// under build/tarvik run).
#include <zephyr/kernel.h>

#include "supervisor/tarvik_main.h"

int main(void) {
    return tarvik_main();
}
