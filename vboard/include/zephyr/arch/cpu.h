// The virtual CPU's interrupt controls.
//
// A real Cortex-M33 takes an interrupt between any two instructions. The
// virtual CPU takes them only where the firmware could notice: while a thread
// waits, and at arch_interrupt_window(), which the port calls at its polling
// points (every background-callback run). Interrupts are held off while
// PRIMASK is set or while BASEPRI is at or below their priority; every
// interrupt of the virtual board has priority VBOARD_IRQ_PRIORITY. The masks
// belong to the running thread: a thread that blocks with interrupts masked
// lets the others run with their own.
#pragma once

#include <cstdint>

#define VBOARD_IRQ_PRIORITY 0x20u

uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t value);

// Zephyr's interrupt lock: masks every interrupt, returns the key to restore.
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);

// Sleeps until the next interrupt has been taken.
void arch_cpu_idle(void);
// Takes the interrupts that are pending now (and lets a higher-priority
// thread that they woke run). Cheap when nothing is pending.
void arch_interrupt_window(void);
