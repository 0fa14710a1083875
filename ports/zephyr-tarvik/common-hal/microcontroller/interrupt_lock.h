// The nested interrupt lock: the one lock shared across the firmware. It
// guards the background-callback queue and the tick-enable count, may be
// taken in interrupt context, and nests. The outermost disable locks the
// scheduler (outside interrupts) and raises the interrupt-priority mask so
// that interrupts of lower urgency wait; the outermost enable undoes both.
#pragma once

void common_hal_mcu_disable_interrupts(void);
// More enables than disables: SAFE_MODE_INTERRUPT_ERROR.
void common_hal_mcu_enable_interrupts(void);
