// Console output: newline cooking, the boot-record capture, and the hand-off
// to the serial console (which splits it between the USB console and the
// display terminal).
#include "shared/runtime/stdout_helpers.h"

#include <cstring>

#include "py/print.h"
#include "supervisor/shared/serial.h"

vstr_t *boot_output;

void kel_hal_stdout_tx_str(const char *str) { kel_hal_stdout_tx_strn(str, strlen(str)); }

// Appends to the boot record, cutting it at BOOT_OUTPUT_MAX bytes with the
// truncation notice.
static void capture(const char *str, size_t len) {
    kel_rom_error_text_t notice = KEL_ERROR_TEXT("[truncated due to length]");
    size_t notice_len = decompress_length(notice);
    size_t room = BOOT_OUTPUT_MAX - notice_len;
    if (boot_output->len + len > room) {
        if (boot_output->len < room) {
            vstr_add_strn(boot_output, str, room - boot_output->len);
        }
        char text[decompress_length(notice)];
        vstr_add_str(boot_output, decompress(notice, text));
        vstr_add_byte(boot_output, '\n');
        boot_output = nullptr;
        return;
    }
    vstr_add_strn(boot_output, str, len);
}

void kel_hal_stdout_tx_strn(const char *str, size_t len) {
    if (boot_output != nullptr && len > 0) {
        capture(str, len);
    }
    serial_write_substring(str, len);
}

// Each "\n" not preceded by "\r" in this same call goes out as "\r\n"; the
// text in between is passed on in runs.
void kel_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            kel_hal_stdout_tx_strn(str + start, i - start);
            kel_hal_stdout_tx_strn("\r\n", 2);
            start = i + 1;
        }
    }
    if (start < len) {
        kel_hal_stdout_tx_strn(str + start, len - start);
    }
}

void serial_write_compressed(kel_rom_error_text_t msg) {
    kel_printf(&kel_sys_stdout_print, "%S", msg);
}
