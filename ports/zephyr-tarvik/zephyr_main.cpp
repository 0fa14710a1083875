// The RTOS entry: the application's main() only runs the supervisor.
#include <zephyr/kernel.h>

#include "supervisor/tarvik_main.h"

int main(void) {
    tarvik_main();
    return 0;
}
