// The board's USB device: one composite device (the serial channels and the
// internal drive as a mass-storage unit), started once after boot.py.
//
// The mass-storage unit is the internal drive's volume view (partition
// table in sector 0, the FAT partition after it). The computer's writes
// run on the USB stack's thread, under the flash mutex, and are refused
// unless the drive is writable by USB (a computer that ignores the
// write-protect status must not change what Python is writing). Each write
// suspends auto-reload; the computer's next sync resumes it and, when file
// content or FAT structures changed, triggers the reload.
#pragma once

#include <cstdint>

#define USB_VID 0x1209
#define USB_PID 0x000C
#define USB_MANUFACTURER "Renesas Electronics Corporation"
#define USB_PRODUCT "DA14695 Development Kit USB"
#define USB_DISK_NAME "TARVIK"

void usb_init(void);
// Always false on this board: the run cycle does not wait for a host.
bool usb_connected(void);
// Detaches the device from the computer (it sees the drive go away).
void usb_disconnect(void);
void usb_set_defaults(void);
void usb_setup_with_vm(void);

// Which serial channels boot.py left enabled (the USB serial channels'
// area supplies these; until then the console alone).
bool usb_cdc_console_enabled(void);
bool usb_cdc_data_enabled(void);
void usb_cdc_set_defaults(void);
